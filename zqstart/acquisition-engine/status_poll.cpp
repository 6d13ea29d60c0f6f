// One poll cycle and the poll thread's loop. Everything the cycle does to the sensor, the
// tray and the logs goes through the EnginePort, so the same code runs in the service and
// in the tests' virtual time.
#include "zqstart/acquisition-engine/status_poll.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "zqstart/device-access/request_transport.h"
#include "zqstart/device-access/sensor_state.h"
#include "common/service-codes/service_codes.h"
#include "zqstart/acquisition-engine/status_poll_port.h"
#include "zqstart/acquisition-engine/sensor_bringup.h"
#include "zqstart/acquisition-engine/image_transfer_core.h"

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
std::atomic<uint8_t> SensorReadySinceOpen{0};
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
std::atomic<uint8_t> StatusStale{0};
std::atomic<uint8_t> ImageOwed{0};
std::atomic<uint8_t> ImageGivenUp{0};
}  // namespace poll_state


namespace {

constexpr uint32_t kLowBatteryInterval = 300000;
constexpr uint32_t kKeepAliveInterval = 2000;
constexpr uint32_t kBlinkHalf = 500;
constexpr uint16_t kMapPiece = 64;
constexpr int kOverlayCycles = 8;
constexpr uint32_t kReidentifyInterval = 2000;

uint32_t ReidentifyTime = 0;  // poll thread only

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

// An image that a transfer began and no one stored or told lost is gone: told once.
void TellOwedImageLost(EnginePort& port) {
  if (!ImageOwed.exchange(0)) return;
  port.SetTransferProgress(-1);
  port.ShowBox(zq::kImageLostText, zq::kErrorCaption);
}

// A failed status request, or a cycle that starts with the sensor lost or its firmware
// failed: close and reopen, and bring the sensor up again when it opens.
void Recover(EnginePort& port, bool afterFailedRequest) {
  if (afterFailedRequest) {
    PollFailCount.fetch_add(1);
    if (OsFamily == 2) port.CancelDeviceIo();
  }
  port.SetTrayIcon(TRAY_ICON_MODIFY, IconNoSensor);
  StatusStale = 0;  // the words now say plainly that no sensor answers
  port.SetStatusWord(0xFFFF);
  port.SetBatteryWord(0xFFFF);
  // The bring-up below downloads the firmware anew, which wipes the sensor's image.
  TellOwedImageLost(port);
  port.CloseDevice();
  if (port.OpenDevice()) {
    port.ResetDevice();
    if (!FwFailed) port.SendWake();
    port.Pause(250);
    if (port.Retired()) return;
    if (!port.RecoveryBringUp() || FwFailed) {
      port.SetStatusWord(0xFFFF);
      port.SetBatteryWord(0xFFFF);
      return;
    }
    port.SetHighResolutionActive(1);
    port.SetStatusWord(0);
    RequestSensorSetup();
    RevisionRequest = 1;
    // An acquisition asked for while the sensor was being recovered stays asked for: it
    // goes out once the sensor is back in stand-by.
    SensorReadySinceOpen = 0;
    ImageGivenUp = 0;
    DeviceLost = 0;
    KeepAliveTime = 0;
    port.ShowMessage(KIND_CLEAR, 0);
    return;
  }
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

void FollowPresence(EnginePort& port, uint16_t status) {
  if (!(status & STATUS_PS)) {
    if (!(EventsSent & EVENT_SENSOR_NOT_READY))
      port.ShowMessage(KIND_WARNING, MSG_SENSOR_NOT_READY);
    EventsSent |= EVENT_SENSOR_NOT_READY;
    // A sensor that was ready and went away drops the acquisition (the warning tells why);
    // one still coming up after an open keeps it.
    if (SensorReadySinceOpen) NoXRayGrabRequest = 0;
    return;
  }
  SensorReadySinceOpen = 1;
  if (EventsSent & EVENT_SENSOR_NOT_READY) {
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

bool ReadyInStandBy(uint16_t status) {
  return (status & STATUS_PS) && (status & STATUS_TI) && (status & 0xF) == STATUS_OP_STAND_BY;
}

// A sensor ready in stand-by whose identification failed (a garbled reply, a model outside
// the table) is asked again every two seconds, so that what clients read follows the sensor.
void FollowIdentity(EnginePort& port, uint16_t status) {
  if (!ReadyInStandBy(status) || port.GetIdentity().family < kSensorModels) return;
  const uint32_t now = port.Now();
  if (now - ReidentifyTime < kReidentifyInterval) return;
  ReidentifyTime = now;
  IdentifyRequest = 1;
}

// A sensor whose identity cannot be used (a model outside the table, a geometry its model's
// memory cannot hold) is never read: the user is told once, until an identity can be used.
void FollowIdentityAnswer(EnginePort& port) {
  if (port.IdentityFitsModel()) {
    EventsSent &= ~EVENT_IDENTITY_REFUSED;
    return;
  }
  if (!(EventsSent & EVENT_IDENTITY_REFUSED)) port.ShowMessage(KIND_ERROR, MSG_DEVICE_OPEN_FAILED);
  EventsSent |= EVENT_IDENTITY_REFUSED;
}

void ServeRequests(EnginePort& port, uint16_t status) {
  if (TakeRequest(IdentifyRequest)) {
    if (port.ReadSensorIdentity()) FollowIdentityAnswer(port);
    RevisionRequest = 1;
    SensorMapRequest = 2;
  }
  Beat();
  if (TakeRequest(IntegrationTimeRequest))
    port.SendIntegrationTime(static_cast<uint16_t>(port.GetIntegrationTime() / 10));
  if (TakeRequest(RevisionRequest)) {
    uint8_t reply[4] = {};
    if (port.ReadRevision(reply) == 4) port.SetDriverVersion(reply[2] | reply[3] << 8);
  }
  if (const uint16_t idle = TakeRequest(IdleModeRequest)) port.SendIdleMode(idle == 1 ? 1 : 0);
  if ((status & 0xF) == STATUS_OP_STAND_BY && TakeRequest(ResolutionRequest))
    port.SendResolution(RequestedResolution != 0 ? 1 : 0);
  // The sensor takes an acquisition only in stand-by: one asked for earlier waits for it.
  if (ReadyInStandBy(status) && TakeRequest(NoXRayGrabRequest) && port.SendNoXRayGrab())
    ImageGivenUp = 0;  // the sensor takes a new image
  Beat();
}

// A new image replaces the one the sensor held once the sensor goes through an exposure,
// and the one held is gone once its image-present bit clears.
void FollowSensorImage(EnginePort& port, uint16_t status) {
  const uint16_t op = status & STATUS_OP_MASK;
  const bool held = (status & STATUS_IP) && op != STATUS_OP_INTEGRATE && op != STATUS_OP_READ_OUT;
  if (held || !(status & STATUS_PS)) return;
  ImageGivenUp = 0;
  TellOwedImageLost(port);
}

// The image is read only for an identity of the sensor present now that its model's memory
// holds, and at most with the attempts of one transfer: an image given up stays given up.
void TransferHeldImage(EnginePort& port) {
  if (ImageGivenUp || !port.IdentityFitsModel()) return;
  ImageOwed = 1;
  port.SetTransferProgress(-1);
  switch (port.TransferImage(port.ImageSettings())) {
    case TransferEnd::Done:
      ImageOwed = 0;
      break;
    case TransferEnd::GivenUp:
      ImageOwed = 0;
      ImageGivenUp = 1;
      break;
    case TransferEnd::NotRun:
    case TransferEnd::Abandoned:
      break;
  }
}

void FollowAcquisition(EnginePort& port, uint16_t status) {
  if (!(status & STATUS_PS) || !(status & STATUS_TS)) return;
  if (!(status & STATUS_TI)) {
    RequestSensorSetup();
    return;
  }
  if (status & STATUS_IP) TransferHeldImage(port);
  if (port.Retired()) return;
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
  const bool ready = (status & STATUS_PS) && (status & STATUS_TI) && !(EventsSent & EVENT_IDENTITY_REFUSED);
  const uint32_t now = port.Now();
  if (!ready) {
    port.SetTrayIcon(TRAY_ICON_MODIFY, IconNotReady);
    port.SetTransferProgress(-1);
    return;
  }
  if ((status & 0xF) != STATUS_OP_STAND_BY) {
    port.SetTrayIcon(TRAY_ICON_MODIFY, IconBusy);
    IconBlinkPhase = 1;
    IconBlinkTime = now;
    return;
  }
  port.SetTransferProgress(-1);
  if (IconBlinkPhase == 0) {
    IconBlinkPhase = 1;
    IconBlinkTime = now;
  }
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
  if (IsBatteryFault(batteryOp))
    icon = IconBatteryFault;
  else if (batteryOp == 4)
    icon = first ? IconLowBattery : IconLowBatteryBlink;
  else
    icon = first ? IconReady : IconReadyBlink;
  port.SetTrayIcon(TRAY_ICON_MODIFY, icon);
}

void ReadMapPieces(EnginePort& port) {
  if (SensorMapRequest == 0) return;
  for (int turn = 0; turn < 2; ++turn) {
    const uint16_t offset = SensorMapOffset;
    if (offset >= kSensorMapSize) {
      const uint16_t request = TakeRequest(SensorMapRequest);
      if (request == 2 && (port.LockDisable() & LOCK_DISABLE_DEBUG_PAGES)) port.AppendMapLog(MapLogBlock(port));
      SensorMapOffset = 0;
      return;
    }
    uint8_t piece[kMapPiece];
    if (!port.RequestMapPiece(offset, piece)) return;
    port.StoreMapPiece(offset, piece);
    SensorMapOffset = static_cast<uint16_t>(offset + kMapPiece);
    Beat();
  }
}

}  // namespace

void PollSensor(EnginePort& port) {
  Beat();
  // The words are the last ones seen, not the sensor's now, until the device is free again.
  if (port.PipeHeldElsewhere()) {
    StatusStale = 1;
    return;
  }
  if (port.TransferRunning()) port.ShowBox("V001 SEMUSB", "V001");
  uint8_t reply[6] = {};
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
  StatusStale = 0;
  const uint16_t status = port.GetStatusWord();
  const uint16_t batteryOp = port.GetBatteryWord() & BATTERY_OP_MASK;

  FollowPresence(port, status);
  FollowBattery(port, batteryOp);
  FollowIdentity(port, status);
  FollowSensorImage(port, status);
  ServeRequests(port, status);
  if (port.Retired()) return;
  FollowAcquisition(port, status);
  if (port.Retired()) return;
  KeepAlive(port, batteryOp);
  ShowStateIcon(port, status, batteryOp);
  ReadMapPieces(port);
}

void RunStatusPoll(EnginePort& port) {
  if (port.LockDisable() & LOCK_DISABLE_POLL_LOG)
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
      if (port.DoseOverlayShown() && ++overlayCycles > kOverlayCycles) {
        overlayCycles = 0;
        port.RemoveDoseOverlay();
      }
      if (port.LockDisable() & LOCK_DISABLE_POLL_LOG) {
        const uint16_t status = port.GetStatusWord(), battery = port.GetBatteryWord();
        if (status != loggedStatus || battery != loggedBattery)
          port.AppendStatusLog(Format("S = %04x B= %04x (T = %ld ) %c \n\r", status, battery,
                                      TickForLog(port.Now()), SensorMark(status)));
        loggedStatus = status;
        loggedBattery = battery;
      }
      if (PollEnable == 0) PollActive = 0;
    } else if (PollEnable == 1) {
      PollActive = 1;
    }
  }
  // A replaced thread leaves the run state to the thread that took its place.
  if (!port.Retired()) WorkerState = 2;
}
