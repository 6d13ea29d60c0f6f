// The simulated sensor's side of zqstart-drv.exe (windows.h side of the wdm.h divide).
#include "driver-service/driver_backend.h"

#include <cstdlib>

#include "driver-service/driver_platform_factory.h"
#include "sim-sensor/sim_device_platform.h"

namespace {

// One object fills two roles: it is passed both as the sensor on the bus and as the request
// recorder, so both end in the same SimDevicePlatform.
class SimulatedSensor final : public kh::SensorAccess, public RequestRecorder {
 public:
  explicit SimulatedSensor(SimDevicePlatform& sim) : sim_(sim) {}
  void With(void (*routine)(SimSensorModel&, SimFaults&, void*), void* context) override { sim_.WithModel(routine, context); }
  void Record(const std::string& text) override { sim_.RecordText(text); }
  bool Attached(std::uint32_t& changes) override { return sim_.Plugged(changes); }
  void HoldPassStall() override { sim_.HoldPassStall(); }
  bool PassStallHolds() override { return sim_.PassStallHolds(); }
  void Read(std::uint32_t count, std::uint32_t moved) override { sim_.RecordRead(count, moved); }
  void Write(const void* buffer, std::uint32_t count) override { sim_.RecordWrite(buffer, count); }
  void Control(std::uint32_t code, const std::uint8_t* input, std::uint32_t inLength, bool onPipe) override {
    sim_.RecordControl(code, input, inLength, onPipe);
  }

 private:
  SimDevicePlatform& sim_;
};

// Members are built in the order declared: sim takes clock and sensor takes sim, so that order
// must stay.
struct DriverBackend {
  RealClock clock;
  SimDevicePlatform sim{clock};
  SimulatedSensor sensor{sim};
  DevicePlatform* platform = nullptr;
  DriverBackend() {
    sim.KeepRecordsInMemory(false);  // the service runs for days: records go to the log only
    if (const char* log = std::getenv("ZQ_SIM_LOG")) sim.LogTo(log);
    if (const char* script = std::getenv("ZQ_SIM_SCRIPT")) sim.WatchScriptFile(script);
    // The simulator's log and script are set before this call because building the platform
    // already asks the sensor whether it is attached and starts a thread that keeps asking. An
    // unset ZQ_DRV_LOG arrives as null and leaves the driver log off.
    platform = NewDriverDevicePlatform(sim, sensor, sensor, std::getenv("ZQ_DRV_LOG"));
    SetDevicePlatform(platform);
  }
};

}  // namespace

// The static is built on the first call; later calls do nothing.
void UseDriverOverSimulatedSensor() { static DriverBackend backend; }
