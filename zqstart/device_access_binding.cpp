// Binds device access to the service: coded messages and the firmware trace go to the service
// shell, boxes are real message boxes, the trace of device access goes to the standard output
// (which the windowed service does not show), and the identification's resolution lock reaches
// the settings lock and the HighResolution property.
#include <windows.h>

#include <cstdio>

#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/device_platform.h"
#include "zqstart/service-shell/messages/coded_messages_win32.h"
#include "zqstart/service-shell/settings/service_settings.h"
#include "zqstart/service_bindings.h"
#include "zqstart/zqstart.h"
#include "zqstart/zqusb.h"

using namespace automation_state;
using namespace server_state;
using namespace service_settings;

namespace {

void ShowBox(const char* text, const char* caption) { MessageBoxA(nullptr, text, caption, MB_OK); }
void TraceToOutput(const char* text) { std::fputs(text, stdout); }

std::uint32_t ReadLockDisable() { return LockDisable; }

// 0 frees the resolution; 1 and 2 force standard or high resolution and lock the choice.
void ApplyResolutionLock(std::int32_t lock) {
  if (lock == 0) {
    DeviceSettingLock &= std::uint16_t(~SETTING_LOCK_RESOLUTION);
  } else {
    if (ServiceObject) ServiceObject->put_HighResolution(lock == 2 ? 1 : 0);
    DeviceSettingLock |= SETTING_LOCK_RESOLUTION;
  }
  UpdateSettingLock();
}

}  // namespace

void BindDeviceAccessToService() {
  DeviceHooks() = {ShowMessage, ShowBox, TraceToOutput, TraceText};
  SensorHooks() = {ReadLockDisable, ApplyResolutionLock};
}
