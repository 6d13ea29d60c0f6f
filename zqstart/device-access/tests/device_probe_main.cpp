// Program entry of device-probe.exe: the probe on the Win32 device functions.
#include "zqstart/device-access/tests/device_probe.h"
#include "zqstart/device-access/win32_device_platform.h"

int main(int argc, char** argv) {
  UseWin32DevicePlatform();
  return RunDeviceProbe(argc, argv);
}
