// The engine in the service (Windows): the worker threads, their start, stop and
// replacement, and the engine's port: its device side (time, retirement, device access,
// sensor state, the transfer, the threads) is the engine's own; what goes to the user and
// what is read from the settings goes to the two ports the composition root installs
// before the threads start.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/acquisition-engine/status_poll_port.h"

// Thread rule: written only by StartWorkerThreads, ReplacePollThread and StopWorkerThreads;
// read by the thread that stops or replaces the poll.
namespace poll_state {
// The running status poll thread. Started only through StartWorkerThreads and replaced only
// through ReplacePollThread, so that there is never a second poll thread.
extern HANDLE PollThread;
}  // namespace poll_state

unsigned __stdcall StatusPollThread(void*);
unsigned __stdcall WatchdogThread(void*);

// Starts the poll and watchdog threads when they do not run (`WorkerState` 0 or 2, or the
// poll thread was ended); used by the start-up and the bring-up. Returns 1 when they run.
int StartWorkerThreads();

// Asks both worker threads to end and waits for them, with a bound; a poll thread that
// does not end is retired and abandoned (never ended by force). `WorkerState` is 2
// afterwards.
void StopWorkerThreads();

// Replaces a hung poll thread by a new one: it is retired, its pending device requests are
// cancelled, it is given a moment to end and else abandoned to run out by itself (never
// ended by force); `UsbBusy` and `TransferActive` are cleared, the image buffers unlocked,
// and a new poll thread started, which leaves the device alone while a pipe request of the
// abandoned one is still under way. Does nothing when there is no poll thread or the worker
// threads are being stopped.
void ReplacePollThread();

// True on a poll thread that has been replaced or told to end: long-running work on the
// poll thread (the image transfer) checks it after each device request and gives up.
bool PollThreadRetired();

// Runs `publish` unless the calling poll thread has been retired; a retirement waits for a
// publish under way, so a result is published either before it or not at all. False when
// `publish` did not run.
bool PublishUnlessRetired(const std::function<void()>& publish);

// What the right to change `Enable` (the bring-up's) needs of the poll thread: the poll
// generation the calling thread runs as (0 on any other thread), and whether the poll
// thread of a generation has been retired since.
uint32_t CallingPollGeneration();
bool PollGenerationRetired(uint32_t generation);
// Waits until `done` holds, as long as the poll thread keeps making progress. False when it
// stood still for the stall limit.
bool WaitWhilePollMoves(const std::function<bool()>& done);
// Ends the poll thread as a replacement would, without starting another: retired, its
// requests cancelled, abandoned when it does not end in time.
void EndStillPollThread();

// The engine's port in the service.
class WorkerEnginePort final : public EnginePort {
 public:
  WorkerEnginePort(EngineUserPort& user, EngineSettingsPort& settings) : user_(user), settings_(settings) {}

  uint32_t Now() override;
  void Pause(uint32_t ms) override;
  bool Retired() override;
  bool OnPollThread() override;
  OsVersion GetOsVersion() override;
  // A retired thread touches the device no more.
  bool OpenDevice() override;
  void CloseDevice() override;
  void CancelDeviceIo() override;
  bool RequestStatus(uint8_t reply[6]) override;
  bool RequestMapPiece(uint16_t offset, uint8_t piece[64]) override;
  bool RequestStatusByVendor() override;
  bool SendWake() override;
  int ReadRevision(uint8_t reply[4]) override;
  void ResetDevice() override;
  void CyclePort() override;
  unsigned CountConnectedSensors() override;
  void RestartDeviceNode() override;
  int DownloadFirmware(const std::string& path) override;
  bool BusyMarked() override;
  void ClearBusyMarks() override;
  bool PipeHeldElsewhere() override;
  bool ReadSensorIdentity() override;
  void ForgetIdentity() override;
  bool SendIntegrationTime(uint16_t value) override;
  bool SendResolution(uint8_t high) override;
  bool SendIdleMode(uint8_t on) override;
  bool SendNoXRayGrab() override;
  void StoreStatusReply(const uint8_t reply[6]) override;
  uint16_t GetStatusWord() override;
  uint16_t GetBatteryWord() override;
  void SetStatusWord(uint16_t value) override;
  void SetBatteryWord(uint16_t value) override;
  void SetHighResolutionActive(uint16_t value) override;
  void SetDriverVersion(uint16_t value) override;
  IdentityView GetIdentity() override;
  void StoreMapPiece(uint16_t offset, const uint8_t piece[64]) override;
  uint16_t MapWord(uint16_t offset) override;
  bool TransferRunning() override;
  bool IdentityFitsModel() override;
  int32_t GetTransferProgress() override;
  void SetTransferProgress(int32_t value) override;
  TransferEnd TransferImage(const zq::TransferSettings& settings) override;
  bool DoseOverlayShown() override;
  void RemoveDoseOverlay() override;
  void FreeImageMemory() override;
  bool RecoveryBringUp() override;
  bool StopPolling() override;
  void StartWorkerThreads() override;
  void StopWorkerThreads() override;
  void ReplacePollThread() override;

  // A retired thread tells the user nothing more: its successor does.
  void SetTrayIcon(uint16_t message, uint16_t icon) override;
  void ShowMessage(uint16_t kind, uint16_t code) override;
  void ShowBox(const char* text, const char* caption) override;
  char AskStall() override { return user_.AskStall(); }
  void Beep() override { user_.Beep(); }
  void AppendStatusLog(const std::string& line) override { user_.AppendStatusLog(line); }
  void AppendMapLog(const std::string& block) override { user_.AppendMapLog(block); }
  void LoadLanguage() override { user_.LoadLanguage(); }
  bool UnreadImageWaiting() override { return user_.UnreadImageWaiting(); }
  bool MakeImagePath(std::string& path, uint16_t mode) override { return user_.MakeImagePath(path, mode); }
  void ReportWriteFailed() override { user_.ReportWriteFailed(); }
  std::string DialogTitle() override { return user_.DialogTitle(); }
  std::string DoseLabel() override { return user_.DoseLabel(); }

  int16_t GetIntegrationTime() override { return settings_.GetIntegrationTime(); }
  uint32_t LockDisable() override { return settings_.LockDisable(); }
  std::string FirmwarePath() override { return settings_.FirmwarePath(); }
  void SaveSettings() override { settings_.SaveSettings(); }
  zq::TransferSettings ImageSettings() override { return settings_.ImageSettings(); }
  std::string ImagingApplication() override { return settings_.ImagingApplication(); }
  uint16_t ShowExposure() override { return settings_.ShowExposure(); }

 private:
  static bool WatchdogRetired();
  EngineUserPort& user_;
  EngineSettingsPort& settings_;
};

// Installs the service's user and settings ports, which the worker threads, the transfer and
// the put of Enable reach the service through. Main thread, once, before StartWorkerThreads;
// both live until the program ends.
void InstallServicePorts(EngineUserPort& user, EngineSettingsPort& settings);
// The engine's port over the installed ports.
EnginePort& ServiceEnginePort();
