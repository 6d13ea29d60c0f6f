// Program entry of zqstart-sim.exe: the service with the simulated sensor (a test build).
#include <windows.h>

#include "sim-sensor/sim_backend.h"
#include "zqstart/zqstart.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  UseSimulatedSensor();
  return RunSensorService(instance);
}
