// Program entry of device-probe-sim.exe: the probe on the simulated sensor.
#include "sim-sensor/sim_backend.h"
#include "zqstart/device-access/tests/device_probe.h"

int main(int argc, char** argv) {
  UseSimulatedSensor();
  return RunDeviceProbe(argc, argv);
}
