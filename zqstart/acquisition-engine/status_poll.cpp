// One poll cycle and the poll thread's loop. Everything the cycle does to the sensor, the
// tray and the logs goes through the EnginePort, so the same code runs in the service and
// in the tests' virtual time.
#include "zqstart/acquisition-engine/status_poll.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zqstart/device-access/request_transport.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/acquisition-engine/status_poll_codes.h"
#include "common/service-codes/service_codes.h"
#include "zqstart/acquisition-engine/status_poll_port.h"
#include "zqstart/acquisition-engine/sensor_bringup.h"

using namespace transport_state;
using namespace bringup_state;
using namespace poll_state;

namespace poll_state {
std::atomic<uint16_t> WorkerState{0};
std::atomic<int32_t> PollEnable{0};
std::atomic<int32_t> PollActive{0};
std::atomic<uint16_t> EventsSent{0};
std::atomic<uint16_t> IdentifyRequest{0};
std::atomic<uint16_t> IntegrationTimeRequest{0};
std::atomic<uint16_t> RevisionRequest{1};
std::atomic<uint16_t> IdleModeRequest{0};
std::atomic<uint16_t> ResolutionRequest{0};
std::atomic<uint16_t> NoXRayGrabRequest{0};
std::atomic<uint16_t> SensorMapRequest{0};
std::atomic<uint16_t> SensorMapOffset{0};
std::atomic<uint16_t> RequestedResolution{1};
std::atomic<uint32_t> PollOkCount{0};
std::atomic<uint32_t> PollFailCount{0};
std::atomic<uint16_t> DeviceLost{0};
std::atomic<uint32_t> LowBatteryTime{0};
std::atomic<uint32_t> KeepAliveTime{0};
std::atomic<uint8_t> IconBlinkPhase{0};
std::atomic<uint32_t> IconBlinkTime{0};
std::atomic<uint32_t> PollHeartbeat{0};
}  // namespace poll_state

using namespace engine_codes;

namespace {

constexpr uint32_t kLowBatteryInterval = 300000;
constexpr uint32_t kKeepAliveInterval = 2000;
constexpr uint32_t kBlinkHalf = 500;
constexpr uint16_t kMapSize = 1024;
constexpr uint16_t kMapPiece = 64;
constexpr int kOverlayCycles = 8;

// 4 is left out because ShowStateIcon gives it icons of its own.
bool IsBatteryFault(uint16_t batteryOp) {
  switch (batteryOp) {
    case 2: case 6: case 10: case 11: case 12: case 14: case 15: return true;
    default: return false;
  }
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line is cut at 159 characters, since vsnprintf keeps the last byte of the buffer for the
// terminating null.
std::string Format(const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

// Tick counts are logged as the signed 32-bit numbers they always were.
long TickForLog(uint32_t tick) { return static_cast<long>(static_cast<int32_t>(tick)); }

// The status log's mark: '*' while the sensor is not present, and while none answers.
char SensorMark(uint16_t status) {
  // The presence bit alone is not enough: a word with all bits set, such as the 0xFFFF stored by
  // Recover, has it too.
  return (status & STATUS_PS) && status != kNoStatus ? ' ' : '*';
}

void Beat() { PollHeartbeat.fetch_add(1); }

// Raise the three requests that bring a (re)appearing sensor up to date.
void RequestSensorSetup() {
  IdentifyRequest = 1;
  IntegrationTimeRequest = 1;
  ResolutionRequest = 1;
}

std::string MapLogBlock(EnginePort& port) {
  const IdentityView id = port.GetIdentity();
  std::string block = Format("; Sens.Map. Sensore fam= %d risx = %ld  risy = %d black = %d,%d \n",
                             id.family, static_cast<long>(id.width), static_cast<int>(id.height),
                             id.darkColumns, id.darkRows);
  block += "; Temperature 8 WORD\n";
  // Offsets are in bytes and step by one word: 396 to 410 gives 8 words, and 426 to 906 below
  // gives (906 - 426) / 2 + 1 = 241.
  for (uint16_t offset = 396; offset <= 410; offset += 2)
    block += Format("%u\n", port.MapWord(offset));
  block += "; PixelOut 241 WORD \n";
  for (uint16_t offset = 426; offset <= 906; offset += 2)
    block += Format("%u\n", port.MapWord(offset));
  return block;
}

// A failed status request, or a cycle that starts with the sensor lost or its firmware
// failed: close and reopen, and bring the sensor up again when it opens.
void Recover(EnginePort& port, bool afterFailedRequest) {
  // Only a failed request counts as a failure; a cycle that enters with the sensor already lost
  // sent no request.
  if (afterFailedRequest) {
    PollFailCount.fetch_add(1);
    if (OsFamily == 2) port.CancelDeviceIo();
  }
  port.SetTrayIcon(TRAY_MODIFY, IconNoSensor);
  port.SetStatusWord(0xFFFF);
  port.SetBatteryWord(0xFFFF);
  port.CloseDevice();
  if (port.OpenDevice()) {
    port.ResetDevice();
    if (!FwFailed) port.SendWake();
    port.Pause(250);
    // The thread may have been replaced during the pause, and the device then belongs to its
    // successor.
    if (port.Retired()) return;
    // DeviceLost keeps its value here. If the firmware failed, FwFailed alone sends the next
    // PollSensor straight back to Recover; otherwise that cycle may try a normal status request
    // again.
    if (!port.RecoveryBringUp() || FwFailed) {
      port.SetStatusWord(0xFFFF);
      port.SetBatteryWord(0xFFFF);
      return;
    }
    port.SetHighResolutionActive(1);
    // Replaces the 0xFFFF set above until the next status reply is stored.
    port.SetStatusWord(0);
    RequestSensorSetup();
    RevisionRequest = 1;
    NoXRayGrabRequest = 0;
    DeviceLost = 0;
    // An old time makes the first cycle with battery state 2 send a wake without waiting out the
    // interval.
    KeepAliveTime = 0;
    port.ShowMessage(KIND_CLEAR, 0);
    return;
  }
  // The message and the node restart come once per loss; later cycles only retry the open.
  // Clearing FwFailed lets the next successful open send the wake again.
  if (!DeviceLost) {
    const unsigned sensors = port.CountConnectedSensors();
    if (sensors == 0)
      port.ShowMessage(KIND_WARNING, MSG_DEVICE_NOT_FOUND);
    else
      port.ShowMessage(KIND_ERROR, MSG_DEVICE_OPEN_FAILED);
    if (OsFamily == 2 && sensors != 0) port.RestartDeviceNode();
    DeviceLost = 1;
    FwFailed = 0;
  }
  port.SetStatusWord(0xFFFF);
  port.SetBatteryWord(0xFFFF);
}

// The event bit remembers the absence between cycles: it holds the warning to one, and when the
// presence bit returns it triggers the set-up requests, which ServeRequests can take in the same
// cycle.
void FollowPresence(EnginePort& port, uint16_t status) {
  if (!(status & STATUS_PS)) {
    if (!(EventsSent & EVENT_SENSOR_NOT_READY))
      port.ShowMessage(KIND_WARNING, MSG_SENSOR_NOT_READY);
    EventsSent |= EVENT_SENSOR_NOT_READY;
    NoXRayGrabRequest = 0;
  } else if (EventsSent & EVENT_SENSOR_NOT_READY) {
    RequestSensorSetup();
    EventsSent &= ~EVENT_SENSOR_NOT_READY;
  }
}

void FollowBattery(EnginePort& port, uint16_t batteryOp) {
  const uint32_t now = port.Now();
  if (batteryOp == 4) {
    // The unsigned difference stays right when the tick count wraps. Example: a warning at tick
    // 1,000,000, then a recovery and a new low state at 1,100,000 stays silent; if it lasts, the
    // warning returns once the tick passes 1,300,000. While the state never leaves 4, the event
    // bit stays set and only the time is renewed.
    if (now - LowBatteryTime > kLowBatteryInterval) {
      if (!(EventsSent & EVENT_LOW_BATTERY)) port.ShowMessage(KIND_WARNING, MSG_LOW_BATTERY);
      EventsSent |= EVENT_LOW_BATTERY;
      LowBatteryTime = now;
    }
  } else {
    EventsSent &= ~EVENT_LOW_BATTERY;
  }
  // Unlike the low battery, this state has no interval: each new entry into 6 warns again.
  if (batteryOp == 6) {
    if (!(EventsSent & EVENT_BATTERY_OFF)) port.ShowMessage(KIND_WARNING, MSG_BATTERY_OFF);
    EventsSent |= EVENT_BATTERY_OFF;
  } else {
    EventsSent &= ~EVENT_BATTERY_OFF;
  }
}

void ServeRequests(EnginePort& port, uint16_t status) {
  // Comes first because identifying the sensor raises the revision and map requests, which are
  // then served later in this same cycle.
  if (TakeRequest(IdentifyRequest)) {
    port.ReadSensorIdentity();
    RevisionRequest = 1;
    SensorMapRequest = 2;
  }
  Beat();
  if (TakeRequest(IntegrationTimeRequest))
    port.SendIntegrationTime(static_cast<uint16_t>(port.GetIntegrationTime() / 10));
  if (TakeRequest(RevisionRequest)) {
    // Only a full 4-byte reply is used. The version is low byte first: 0x34 in reply[2] and 0x12
    // in reply[3] give 0x1234.
    uint8_t reply[4] = {};
    if (port.ReadRevision(reply) == 4) port.SetDriverVersion(reply[2] | reply[3] << 8);
  }
  // A raised flag must be non-zero, so "off" travels as 2 and is turned back into 0 here.
  if (const uint16_t idle = TakeRequest(IdleModeRequest)) port.SendIdleMode(idle == 1 ? 1 : 0);
  // The state is tested before the request is taken; in the other order a request raised outside
  // stand-by would be cleared without being sent.
  if ((status & 0xF) == STATUS_OP_STAND_BY && TakeRequest(ResolutionRequest))
    port.SendResolution(RequestedResolution != 0 ? 1 : 0);
  if (TakeRequest(NoXRayGrabRequest)) port.SendNoXRayGrab();
  Beat();
}

// Runs after ServeRequests, so the requests raised here wait for the next cycle, and while
// STATUS_TI is missing they are raised again on each one.
void FollowAcquisition(EnginePort& port, uint16_t status) {
  if (!(status & STATUS_PS) || !(status & STATUS_TS)) return;
  if (!(status & STATUS_TI)) {
    RequestSensorSetup();
    return;
  }
  if (status & STATUS_IP) {
    if (port.IdentityFitsModel()) {
      port.SetTransferProgress(-1);
      port.RunTransfer();
    } else {
      // No transfer into memory made for another sensor: identify the sensor again.
      IdentifyRequest = 1;
    }
  }
  // The message is cleared only while no warning event stands, so a low-battery or not-ready
  // warning is not wiped by a working sensor.
  if (EventsSent == 0) port.ShowMessage(KIND_CLEAR, 0);
}

void KeepAlive(EnginePort& port, uint16_t batteryOp) {
  // Any other battery state restarts the interval, so the wake goes out only after more than 2000
  // ticks in state 2, and again after each further interval.
  if (batteryOp != 2) {
    KeepAliveTime = port.Now();
    return;
  }
  if (port.Now() - KeepAliveTime > kKeepAliveInterval) {
    port.SendWake();
    port.Pause(250);
    KeepAliveTime = port.Now();
  }
}

void ShowStateIcon(EnginePort& port, uint16_t status, uint16_t batteryOp) {
  const bool ready = (status & STATUS_PS) && (status & STATUS_TI);
  const uint32_t now = port.Now();
  if (!ready) {
    port.SetTrayIcon(TRAY_MODIFY, IconNotReady);
    port.SetTransferProgress(-1);
    return;
  }
  if ((status & 0xF) != STATUS_OP_STAND_BY) {
    port.SetTrayIcon(TRAY_MODIFY, IconBusy);
    // Restarts the blink, so that a return to stand-by within half a second begins with the first
    // icon.
    IconBlinkPhase = 1;
    IconBlinkTime = now;
    return;
  }
  port.SetTransferProgress(-1);
  if (IconBlinkPhase == 0) {
    IconBlinkPhase = 1;
    IconBlinkTime = now;
  }
  // One blink lasts 1000 ticks: 0 to 499 shows the first icon, 500 to 999 the second, and from
  // 1000 the time starts afresh.
  const uint32_t elapsed = now - IconBlinkTime;
  if (elapsed < kBlinkHalf) {
    IconBlinkPhase = 1;
  } else if (elapsed < 2 * kBlinkHalf) {
    IconBlinkPhase = 2;
  } else {
    IconBlinkPhase = 1;
    IconBlinkTime = now;
  }
  const bool first = IconBlinkPhase == 1;
  uint16_t icon;
  // Tested first, so a fault shows a steady icon that ignores the blink phase.
  if (IsBatteryFault(batteryOp))
    icon = IconBatteryFault;
  else if (batteryOp == 4)
    icon = first ? IconLowBattery : IconLowBatteryBlink;
  else
    icon = first ? IconReady : IconReadyBlink;
  port.SetTrayIcon(TRAY_MODIFY, icon);
}

// Reads at most two pieces per cycle to keep each cycle short. 1024 / 64 = 16 pieces take eight
// cycles, and the ninth finds the offset at the end, clears the request and rewinds. The request
// stays raised until then, as it is what brings the reading back here.
void ReadMapPieces(EnginePort& port) {
  if (SensorMapRequest == 0) return;
  for (int turn = 0; turn < 2; ++turn) {
    const uint16_t offset = SensorMapOffset;
    if (offset >= kMapSize) {
      const uint16_t request = TakeRequest(SensorMapRequest);
      if (request == 2 && (port.LockDisable() & LOCK_MAP_LOG)) port.AppendMapLog(MapLogBlock(port));
      SensorMapOffset = 0;
      return;
    }
    uint8_t piece[kMapPiece];
    // On failure the offset has not moved, so the next cycle asks for the same piece.
    if (!port.RequestMapPiece(offset, piece)) return;
    port.StoreMapPiece(offset, piece);
    SensorMapOffset = static_cast<uint16_t>(offset + kMapPiece);
    Beat();
  }
}

}  // namespace

// Stores the reply first, then works from one copy of the status and battery words, so every step
// sees the same state. Retired is checked again after steps that can take long, because a replaced
// thread must not go on using the device.
void PollSensor(EnginePort& port) {
  Beat();
  if (port.TransferRunning()) port.ShowBox("V001 SEMUSB", "V001");
  uint8_t reply[6] = {};
  // A sensor known to be lost gets no status request; the cycle goes straight to reopening it.
  if (FwFailed || DeviceLost) {
    Recover(port, false);
    return;
  }
  if (!port.RequestStatus(reply)) {
    if (!port.Retired()) Recover(port, true);
    return;
  }
  if (port.Retired()) return;
  PollOkCount.fetch_add(1);
  port.StoreStatusReply(reply);
  const uint16_t status = port.GetStatusWord();
  const uint16_t batteryOp = port.GetBatteryWord() & BATTERY_OP_MASK;

  FollowPresence(port, status);
  FollowBattery(port, batteryOp);
  ServeRequests(port, status);
  if (port.Retired()) return;
  FollowAcquisition(port, status);
  if (port.Retired()) return;
  KeepAlive(port, batteryOp);
  ShowStateIcon(port, status, batteryOp);
  ReadMapPieces(port);
}

// PollEnable asks and PollActive answers. A new enable costs one pass: that pass only sets
// PollActive, and the first poll follows after the next pause.
void RunStatusPoll(EnginePort& port) {
  if (port.LockDisable() & LOCK_POLL_LOG)
    port.AppendStatusLog(Format("--------------------- (T = %ld ) \n\r", TickForLog(port.Now())));
  uint16_t loggedStatus = 0, loggedBattery = 0;
  int overlayCycles = 0;
  while (WorkerState != 0 && !port.Retired()) {
    port.Pause(200);
    Beat();
    if (port.Retired()) return;
    if (PollActive == 1) {
      PollSensor(port);
      if (port.Retired()) return;
      // The overlay goes on the ninth polled cycle that finds it shown, when the count passes 8.
      if (port.DoseOverlayShown() && ++overlayCycles > kOverlayCycles) {
        overlayCycles = 0;
        port.RemoveDoseOverlay();
      }
      if (port.LockDisable() & LOCK_POLL_LOG) {
        const uint16_t status = port.GetStatusWord(), battery = port.GetBatteryWord();
        // Only changes are logged; both remembered words start at 0, so an initial pair of zeros
        // leaves no line.
        if (status != loggedStatus || battery != loggedBattery)
          port.AppendStatusLog(Format("S = %04x B= %04x (T = %ld ) %c \n\r", status, battery,
                                      TickForLog(port.Now()), SensorMark(status)));
        loggedStatus = status;
        loggedBattery = battery;
      }
      // Cleared only after PollSensor has returned, so the acknowledgement never comes in the
      // middle of a cycle that uses the device.
      if (PollEnable == 0) PollActive = 0;
    } else if (PollEnable == 1) {
      PollActive = 1;
    }
  }
  // A replaced thread leaves the run state to the thread that took its place.
  if (!port.Retired()) WorkerState = 2;
}
