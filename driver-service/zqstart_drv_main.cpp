// Program entry of zqstart-drv.exe: the service over the USB bulk driver in the kernel
// harness, the simulated sensor on its bus (a test build).
#include <windows.h>

#include "driver-service/driver_backend.h"
#include "zqstart/zqstart.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  UseDriverOverSimulatedSensor();
  return RunSensorService(instance);
}
