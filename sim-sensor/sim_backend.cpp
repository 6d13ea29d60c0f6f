// Puts the simulated sensor behind the device seam of zqstart-sim.exe, scripted by the
// environment (README.md).
#include <cstdlib>

#include "sim-sensor/sim_backend.h"

#include "sim-sensor/sim_device_platform.h"

namespace {

struct SimBackend {
  RealClock clock;
  SimDevicePlatform platform{clock};
  SimBackend() {
    platform.KeepRecordsInMemory(false);  // the service runs for days: records go to the log only
    if (const char* log = std::getenv("ZQ_SIM_LOG")) platform.LogTo(log);
    if (const char* script = std::getenv("ZQ_SIM_SCRIPT")) platform.WatchScriptFile(script);
    SetDevicePlatform(&platform);
  }
};

}  // namespace

void UseSimulatedSensor() { static SimBackend backend; }
