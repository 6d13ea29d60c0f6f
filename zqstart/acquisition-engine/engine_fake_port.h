// A scripted sensor and service behind the EnginePort, on a virtual clock: the engine's
// tests run minutes of sensor life in milliseconds and read back what the engine did.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/acquisition-engine/status_poll_port.h"
#include "zqstart/acquisition-engine/watchdog.h"
#include "zqstart/acquisition-engine/sensor_bringup.h"
#include "zqstart/device-access/request_transport.h"
#include "zqstart/device-access/sensor_state.h"

// The scripted condition of the sensor. FakePort looks at these fields afresh on each call, so a
// change made in onTime takes effect from the next request.
struct FakeSensor {
  bool attached = true;       // the interface opens
  bool answers = true;        // status requests get a reply
  unsigned census = 1;        // sensors counted on the USB ports
  // RequestStatus sends it low byte first, 0x14 then 0x05. A transfer that ends in Done clears bit
  // 0x0800 here.
  uint16_t status = 0x0514;   // PS | TI | TS, STAND BY
  uint8_t batteryOp = 0;
  bool firmwareLoads = true;
  // When false, ReadSensorIdentity still succeeds but leaves the family at 255, so
  // IdentityFitsModel answers no.
  bool fitsModel = true;      // its geometry fits its model's memory
  uint8_t family = 5;         // the model it names when identified (255: none of the table)
  bool pipeHeldElsewhere = false;  // an abandoned thread's read is still under way
};

// Answers the engine from plain fields and notes most actions as text in calls. Its own code moves
// the clock in two places, Pause and RequestStatus. The engine's state lives in globals outside
// the port, so a new FakePort alone does not give a fresh engine; ResetEngineState does that.
class FakePort : public EnginePort {
 public:
  FakeSensor sensor;
  OsVersion os;                // NT 6.1 by default
  uint32_t clock = 1000;
  bool onPollThread = false;
  bool recoveryBlocked = false;
  bool unreadImage = false;
  bool doseOverlay = false;
  bool busy = false;
  char stallAnswer = 'I';
  uint32_t lockDisable = 0;
  int16_t integrationTime = 500;
  uint16_t statusWord = 0xFFFF, batteryWord = 0xFFFF, temperatureWord = 0xFFFF;
  uint16_t highResolution = 1, driverVersion = 0;
  uint8_t identifiedFamily = 255;  // the service's identity: 255 none
  // What each transfer ends with, in order; Done once they are used up.
  std::vector<TransferEnd> transferEnds;
  int32_t transferProgress = -1;
  uint8_t map[kSensorMapSize] = {};
  std::vector<std::string> calls;  // everything the engine did, in order
  std::string statusLog, mapLog;
  // watchdogsStarted counts the starts that took effect, not the calls of StartWorkerThreads.
  int replacements = 0, watchdogsStarted = 0;
  // Stops the poll loop at this time (virtual ms), as a shut-down would.
  uint32_t runUntil = 0;
  // Called at every pause: a test's script of the sensor over time.
  std::function<void(uint32_t)> onTime;

  // Compares whole entries: Count("D") does not find "D 500", for which Matching("D ") is the way.
  int Count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call;
    return n;
  }
  // Keeps the order of the calls. A short prefix can catch several kinds of entry: "re" matches
  // "reset", "revision" and "remove overlay" alike.
  std::vector<std::string> Matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    return out;
  }
  void Record(const std::string& call) { calls.push_back(call); }
  static std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
  }

  uint32_t Now() override { return clock; }
  void Pause(uint32_t ms) override {
    // Time moves first, so onTime sees the new time, and the end is tested last, so the script
    // still runs for the final moment. From 1000 with runUntil 1500 and pauses of 200, the loop is
    // stopped at 1600. A runUntil of 0 sets no end.
    clock += ms;
    if (onTime) onTime(clock);
    if (runUntil && clock >= runUntil) poll_state::WorkerState = 0;
  }
  // Stays false even after ReplacePollThread, which only records and counts.
  bool Retired() override { return false; }
  bool OnPollThread() override { return onPollThread; }

  bool OpenDevice() override {
    Record(sensor.attached ? "open" : "open failed");
    deviceOpen = sensor.attached;
    return deviceOpen;
  }
  void CloseDevice() override {
    // Closing a closed device leaves no entry, so each "close" in calls stands for a device that
    // was open.
    if (deviceOpen) Record("close");
    deviceOpen = false;
  }
  void CancelDeviceIo() override { Record("cancel all"); }
  bool RequestStatus(uint8_t reply[6]) override {
    // A request costs 50 ms whether or not it is answered. onTime and runUntil are not looked at
    // here; they take effect at the next Pause.
    clock += 50;
    if (!deviceOpen || !sensor.answers || !sensor.attached) return false;
    reply[0] = sensor.status & 0xFF;
    reply[1] = sensor.status >> 8;
    // StoreStatusReply uses this byte twice, as the low byte of temperatureWord and the high byte
    // of batteryWord.
    reply[2] = 0x19;
    reply[3] = 0;
    reply[4] = sensor.batteryOp;
    reply[5] = 0;
    return true;
  }
  bool RequestMapPiece(uint16_t offset, uint8_t piece[64]) override {
    Record("L " + std::to_string(offset));
    // Each byte depends only on its place in the map, so a piece stored at the wrong offset can be
    // told: place 0 holds 3, place 1 holds 10, place 64 holds 195 (451 modulo 256). The pattern
    // repeats every 256 bytes.
    for (int i = 0; i < 64; ++i) piece[i] = static_cast<uint8_t>((offset + i) * 7 + 3);
    return deviceOpen;
  }
  bool RequestStatusByVendor() override {
    Record("vendor B");
    return deviceOpen;
  }
  bool SendWake() override {
    Record("C");
    return deviceOpen;
  }
  int ReadRevision(uint8_t reply[4]) override {
    Record("revision");
    reply[2] = 0x34;
    reply[3] = 0x12;
    return 4;
  }
  // Only recorded: neither the sensor nor deviceOpen changes. A test in which a reset cures the
  // sensor has to change the sensor fields itself.
  void ResetDevice() override { Record("reset"); }
  void CyclePort() override { Record("cycle port"); }
  unsigned CountConnectedSensors() override {
    Record("census");
    // Independent of attached, so a test that unplugs the sensor sets both.
    return sensor.census;
  }
  void RestartDeviceNode() override { Record("restart node"); }
  int DownloadFirmware(const std::string& path) override {
    Record("download " + path);
    // 0 is success here, unlike the bool requests around it. The result does not depend on
    // deviceOpen.
    return sensor.firmwareLoads && sensor.attached ? 0 : 1;
  }
  bool BusyMarked() override { return busy; }
  bool PipeHeldElsewhere() override { return sensor.pipeHeldElsewhere; }
  void ClearBusyMarks() override {
    Record("clear busy");
    busy = false;
  }

  bool ReadSensorIdentity() override {
    Record("A");
    // With the device closed the identity read earlier stays as it was; ForgetIdentity is what
    // clears it.
    if (!deviceOpen) return false;
    identifiedFamily = sensor.family < 9 && sensor.fitsModel ? sensor.family : 255;
    return true;
  }
  void ForgetIdentity() override {
    Record("forget identity");
    identifiedFamily = 255;
  }
  bool SendIntegrationTime(uint16_t value) override {
    Record("D " + std::to_string(value));
    return deviceOpen;
  }
  bool SendResolution(uint8_t high) override {
    Record("E " + std::to_string(high));
    return deviceOpen;
  }
  bool SendIdleMode(uint8_t on) override {
    Record("F " + std::to_string(on));
    return deviceOpen;
  }
  bool SendNoXRayGrab() override {
    Record("J");
    return deviceOpen;
  }
  uint16_t GetStatusWord() override { return statusWord; }
  uint16_t GetBatteryWord() override { return batteryWord; }
  void SetStatusWord(uint16_t value) override { statusWord = value; }
  void SetBatteryWord(uint16_t value) override { batteryWord = value; }
  void StoreStatusReply(const uint8_t reply[6]) override {
    // The default reply 14 05 19 00 00 00 gives statusWord 0x0514, temperatureWord 0x0019 and
    // batteryWord 0x1900. Bit 0x200 is not set in 0x0514, so highResolution goes from its initial
    // 1 to 0.
    statusWord = static_cast<uint16_t>(reply[0] | reply[1] << 8);
    temperatureWord = static_cast<uint16_t>(reply[2] | reply[3] << 8);
    batteryWord = static_cast<uint16_t>(reply[4] | reply[2] << 8);
    highResolution = (statusWord & 0x200) ? 1 : 0;
  }
  void SetHighResolutionActive(uint16_t value) override { highResolution = value; }
  void SetDriverVersion(uint16_t value) override { driverVersion = value; }
  IdentityView GetIdentity() override {
    IdentityView id;
    // Only the family follows the script; the geometry is the same for every model, and also when
    // none is identified.
    id.family = identifiedFamily;
    id.width = 1036;
    id.height = 1100;
    id.darkRows = 0;
    id.darkColumns = 36;
    return id;
  }
  void StoreMapPiece(uint16_t offset, const uint8_t piece[64]) override {
    // The caller keeps offset + 64 within kSensorMapSize.
    for (int i = 0; i < 64; ++i) map[offset + i] = piece[i];
  }
  // Low byte first: with the pattern of RequestMapPiece stored, the word at 0 is 0x0A03.
  uint16_t MapWord(uint16_t offset) override { return map[offset] | map[offset + 1] << 8; }

  // TransferImage finishes within its own call, so no transfer is ever under way between calls.
  bool TransferRunning() override { return false; }
  bool IdentityFitsModel() override { return identifiedFamily < 9; }
  int32_t GetTransferProgress() override { return transferProgress; }
  void SetTransferProgress(int32_t value) override { transferProgress = value; }
  TransferEnd TransferImage(const zq::TransferSettings& settings) override {
    Record("transfer");
    transferLocks.push_back(settings.LockDisable);
    // With one scripted end, the first transfer gets it and the second gets Done. The index moves
    // on after every attempt, failed ones included.
    const TransferEnd end = transfers < transferEnds.size() ? transferEnds[transfers] : TransferEnd::Done;
    ++transfers;
    // Any other end leaves the bit set, so the next status reply still carries it.
    if (end == TransferEnd::Done) sensor.status &= ~0x0800;  // the whole LOW pass clears IP
    return end;
  }
  bool DoseOverlayShown() override { return doseOverlay; }
  void RemoveDoseOverlay() override {
    Record("remove overlay");
    doseOverlay = false;
  }

  void SetTrayIcon(uint16_t message, uint16_t icon) override {
    Record("icon " + std::to_string(message) + " " + std::to_string(icon));
  }
  void ShowMessage(uint16_t kind, uint16_t code) override {
    // The kind is written in decimal but the code in hexadecimal without a prefix: kind 1 with
    // code 0x20 reads "message 1 20". SetTrayIcon writes both its numbers in decimal.
    Record("message " + std::to_string(kind) + " " + Hex(code));
  }
  void ShowBox(const char* text, const char*) override { Record(std::string("box ") + text); }
  char AskStall() override {
    Record("ask");
    return stallAnswer;
  }
  void Beep() override { Record("beep"); }
  int16_t GetIntegrationTime() override { return integrationTime; }
  uint32_t LockDisable() override { return lockDisable; }
  void AppendStatusLog(const std::string& line) override { statusLog += line; }
  void AppendMapLog(const std::string& block) override { mapLog += block; }
  OsVersion GetOsVersion() override { return os; }
  void LoadLanguage() override { Record("language"); }
  std::string FirmwarePath() override { return "fw"; }
  bool UnreadImageWaiting() override { return unreadImage; }
  void SaveSettings() override { Record("save"); }
  void FreeImageMemory() override { Record("free"); }
  bool MakeImagePath(std::string& path, uint16_t) override {
    path = "KVL00000.TIF";
    return true;
  }
  void ReportWriteFailed() override { Record("write failed"); }
  std::string DialogTitle() override { return "title"; }
  std::string DoseLabel() override { return "dose"; }
  zq::TransferSettings ImageSettings() override {
    Record("settings");
    zq::TransferSettings settings;
    // Only the low 16 bits are kept, so 0x10001 becomes 1. The other settings keep their defaults.
    settings.LockDisable = uint16_t(lockDisable);
    return settings;
  }
  std::string ImagingApplication() override { return ""; }
  uint16_t ShowExposure() override { return 0; }

  bool RecoveryBringUp() override {
    // A blocked recovery returns before anything is changed or recorded.
    if (recoveryBlocked) return false;
    // Runs the engine's own ApplyEnable on this port, so the steps of the bring-up appear in calls
    // as well.
    ApplyEnable(*this, 10);
    ApplyEnable(*this, 1);
    return true;
  }
  bool StopPolling() override {
    poll_state::PollEnable = 0;
    poll_state::PollActive = 0;
    Record("stop polling");
    return true;
  }
  void StartWorkerThreads() override {
    // Starts from 0 (ended) or 2 (told to stop). In state 1 the call changes nothing and is not
    // recorded. No thread is created.
    if (poll_state::WorkerState == 0 || poll_state::WorkerState == 2) {
      poll_state::WorkerState = 1;
      Record("start threads");
      ++watchdogsStarted;
    }
  }
  void StopWorkerThreads() override {
    // Only a running state becomes 2; a 0 stays 0. The call is recorded in either case.
    if (poll_state::WorkerState == 1) poll_state::WorkerState = 2;
    Record("stop threads");
  }
  void ReplacePollThread() override {
    Record("replace poll thread");
    ++replacements;
  }

  // Set by OpenDevice and CloseDevice, and the result of most requests.
  bool deviceOpen = false;
  // Transfers begun so far, and so the index of the next entry in transferEnds.
  size_t transfers = 0;
  std::vector<uint16_t> transferLocks;  // the LockDisable each transfer was given
};

// Every process-wide value of the engine back to its program-start state.
inline void ResetEngineState() {
  // These globals outlive any one FakePort, so what a test leaves here would reach the next one.
  // Three do not go back to 0: RevisionRequest and RequestedResolution start at 1,
  // ImagesWaitingShownAtPoll at UINT32_MAX.
  poll_state::WorkerState = 0;
  poll_state::PollEnable = 0;
  poll_state::PollActive = 0;
  poll_state::EventsSent = 0;
  poll_state::IdentifyRequest = 0;
  poll_state::IntegrationTimeRequest = 0;
  poll_state::RevisionRequest = 1;
  poll_state::IdleModeRequest = 0;
  poll_state::ResolutionRequest = 0;
  poll_state::NoXRayGrabRequest = 0;
  poll_state::SensorReadySinceOpen = 0;
  poll_state::SensorMapRequest = 0;
  poll_state::SensorMapOffset = 0;
  poll_state::RequestedResolution = 1;
  poll_state::PollOkCount = 0;
  poll_state::PollFailCount = 0;
  poll_state::DeviceLost = 0;
  poll_state::LowBatteryTime = 0;
  poll_state::KeepAliveTime = 0;
  poll_state::IconBlinkPhase = 0;
  poll_state::IconBlinkTime = 0;
  poll_state::StatusStale = 0;
  poll_state::ImageOwed = 0;
  poll_state::ImageGivenUp = 0;
  bringup_state::Enable = 0;
  transport_state::OsFamily = 0;
  bringup_state::FwFailCount = 0;
  bringup_state::FwFailed = 0;
  bringup_state::StopRequest = 0;
  watchdog_state::WatchdogLastCount = 0;
  bringup_state::ImagesWaitingShownAtPoll = UINT32_MAX;
}
