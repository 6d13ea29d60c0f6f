// The sensor bring-up and shut-down behind `Enable`, over the EnginePort.
#include "zqstart/acquisition-engine/sensor_bringup.h"

#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/device-access/request_transport.h"
#include "zqstart/device-access/sensor_state.h"
#include "common/service-codes/service_codes.h"
#include "zqstart/acquisition-engine/status_poll_port.h"

using namespace transport_state;
using namespace bringup_state;
using namespace poll_state;

namespace bringup_state {
std::atomic<int32_t> Enable{0};
std::atomic<uint16_t> FwFailCount{0};
std::atomic<uint16_t> FwFailed{0};
std::atomic<int16_t> StopRequest{0};
// Starts at a value other than PollOkCount's initial 0, so a recovery before the first good poll
// still shows the message.
std::atomic<uint32_t> ImagesWaitingShownAtPoll{UINT32_MAX};
}  // namespace bringup_state

namespace {

constexpr int32_t kCloseOnly = 10;
constexpr uint16_t kFwFailReported = 1000;
constexpr uint16_t kFwFailsBeforeMessage = 4;

// True only when the last attempt returned 0; an empty path fails before the device is touched.
// Family 2 downloads with the device closed and reopens it whatever the result; family 1 retries
// after a pause and resets only on success; other families get one attempt.
bool DownloadWithRetries(EnginePort& port, const std::string& path) {
  if (path.empty()) return false;
  int result = 1;
  switch (OsFamily) {
    case 2:
      port.CloseDevice();
      result = port.DownloadFirmware(path);
      // With no sensor connected a second attempt is pointless, so the node is restarted only when
      // one is counted.
      if (result != 0 && port.CountConnectedSensors() != 0) {
        port.RestartDeviceNode();
        result = port.DownloadFirmware(path);
      }
      port.OpenDevice();
      break;
    case 1:
      result = port.DownloadFirmware(path);
      if (result != 0) {
        port.Pause(1000);
        result = port.DownloadFirmware(path);
      }
      if (result == 0) port.ResetDevice();
      break;
    default:
      result = port.DownloadFirmware(path);
      break;
  }
  return result == 0;
}

void AfterFailedDownload(EnginePort& port) {
  port.SetTrayIcon(TRAY_ICON_MODIFY, IconNoSensor);
  FwFailCount = static_cast<uint16_t>(FwFailCount + 1);
  if (FwFailCount > kFwFailsBeforeMessage) {
    if (FwFailCount < kFwFailReported) port.ShowMessage(KIND_ERROR, MSG_FIRMWARE_FAILED);
    FwFailCount = kFwFailReported;
  }
  FwFailed = 1;
  port.Pause(100);
  port.CyclePort();
  for (int step = 0; step < 50 && !StopRequest && !port.Retired(); ++step) port.Pause(100);
}

void AfterGoodDownload(EnginePort& port) {
  FwFailed = 0;
  FwFailCount = kFwFailsBeforeMessage;
  port.CloseDevice();
  if (!port.OpenDevice()) return;
  port.Pause(250);
  port.RequestStatusByVendor();
  port.SendIdleMode(0);
  if (!StopRequest && !port.Retired()) PollEnable = 1;
  port.SetTrayIcon(TRAY_ICON_MODIFY, IconReady);
  if (port.UnreadImageWaiting()) {
    const bool repeatOfRecovery = port.OnPollThread() && ImagesWaitingShownAtPoll == PollOkCount;
    if (!repeatOfRecovery) port.ShowMessage(KIND_WARNING, MSG_IMAGES_WAITING);
    ImagesWaitingShownAtPoll = PollOkCount.load();
  }
}

void BringUp(EnginePort& port) {
  // A bring-up from another thread while the poll runs would use the handles under it.
  if (!port.OnPollThread()) port.StopPolling();
  // Whatever sensor answers after this is identified anew, at the first poll, and never
  // taken for the one before.
  port.ForgetIdentity();
  EventsSent &= ~EVENT_IDENTITY_REFUSED;
  IdentifyRequest = 1;
  port.SetTrayIcon(TRAY_ICON_ADD, IconNoSensor);
  port.CloseDevice();
  port.OpenDevice();
  port.CloseDevice();
  if (port.OpenDevice()) {
    port.SetTrayIcon(TRAY_ICON_MODIFY, IconNotReady);
    const std::string path = port.FirmwarePath();
    port.SendWake();
    port.Pause(250);
    port.SetTrayIcon(TRAY_ICON_MODIFY, IconLoading);
    if (DownloadWithRetries(port, path))
      AfterGoodDownload(port);
    else
      AfterFailedDownload(port);
  } else {
    port.SetTrayIcon(TRAY_ICON_MODIFY, IconNoSensor);
  }
  // A retired poll thread's bring-up, run out late, must not turn a later shut-down's poll on.
  if (!StopRequest && !port.Retired()) PollEnable = 1;
  // The poll thread's own bring-up must not start threads: a stop requested meanwhile
  // would otherwise start a second poll thread beside itself.
  if (!port.OnPollThread()) port.StartWorkerThreads();
}

void ShutDown(EnginePort& port) {
  port.SetTrayIcon(TRAY_ICON_MODIFY, IconNotReady);
  StopRequest = 1;
  // A poll thread that had to be abandoned leaves a sensor that does not answer.
  if (port.StopPolling()) port.SendIdleMode(1);
  port.CloseDevice();
  port.SetTrayIcon(TRAY_ICON_DELETE, 0);
  port.FreeImageMemory();
  port.SaveSettings();
  port.StopWorkerThreads();
  StopRequest = 0;
}

}  // namespace

// Examples: NT major 5 gives 2 and NT major 4 gives 0; otherwise 4.10 gives 1, or 3 once the
// extended minor reaches 90.
uint16_t OsFamilyFromVersion(const OsVersion& version) {
  if (version.ntFamily) return version.major > 4 ? 2 : 0;
  if (version.major < 4 || version.minor <= 8) return 0;
  if (version.extendedMajor > 4 || version.extendedMinor >= 90) return 3;
  return 1;
}

void ApplyEnable(EnginePort& port, int32_t value) {
  if (value == kCloseOnly) {
    port.CloseDevice();
    // Makes the put of 1 that follows in a recovery differ from the stored value; otherwise it
    // would be dropped as a repeat.
    Enable = 0;
    return;
  }
  const uint16_t family = OsFamilyFromVersion(port.GetOsVersion());
  OsFamily = family;
  port.LoadLanguage();
  // Returns before Enable is stored, so the property keeps its earlier value.
  if (family == 0) {
    port.ShowMessage(KIND_ERROR, MSG_UNSUPPORTED_OS);
    return;
  }
  if (value == Enable) return;
  Enable = value;
  if (value != 0)
    BringUp(port);
  else
    ShutDown(port);
}
