// Program entry of zqstart.exe: the service on the real device path.
#include <windows.h>

#include "zqstart/device-access/win32_device_platform.h"
#include "zqstart/zqstart.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  UseWin32DevicePlatform();
  return RunSensorService(instance);
}
