// Minimal stand-in of the bring-up and shut-down until the engine's own lands: the steps
// that need no device, with the sensor treated as not found.
#include "zqstart/service-shell/sensor_bringup.h"

#include <windows.h>

#include "zqstart/acquisition-engine/image_transfer.h"
#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/service-shell/language_library.h"
#include "zqstart/service-shell/service_settings.h"
#include "zqstart/service-shell/tray_window.h"

std::atomic<int32_t> Enable{0};
uint16_t OsFamily = 0;
std::atomic<uint16_t> FwFailCount{0};
std::atomic<uint16_t> FwFailed{0};
std::atomic<int16_t> StopRequest{0};

namespace {

constexpr long kCloseDevice = 10;
constexpr DWORD kPollStopWaitMs = 10000;
constexpr DWORD kWaitStepMs = 10;

void BringUp() {
  SetTrayIcon(TRAY_ICON_ADD, IconNoSensor);
  // No device opens: the icon stays, polling is enabled and the poll looks for it.
  SetTrayIcon(TRAY_ICON_MODIFY, IconNoSensor);
  if (!StopRequest) PollEnable = 1;
  StartWorkerThreads();
}

void ShutDown() {
  SetTrayIcon(TRAY_ICON_MODIFY, IconNotReady);
  StopRequest = 1;
  PollEnable = 0;
  for (DWORD waited = 0; PollActive != 0 && waited < kPollStopWaitMs; waited += kWaitStepMs)
    Sleep(kWaitStepMs);
  SetTrayIcon(TRAY_ICON_DELETE, 0);
  FreeImageMemory();
  SaveSettings();
  StopWorkerThreads();
  StopRequest = 0;
}

}  // namespace

void PutEnable(long value) {
  if (value == kCloseDevice) {
    Enable = 0;
    return;
  }
  OsFamily = 2;
  LoadLanguage(uint16_t(Language.load()));
  if (value == Enable) return;
  Enable = value;
  if (value != 0)
    BringUp();
  else
    ShutDown();
}
