// How a simulated bus reaches the sensor model: its own, or one that another owner shares and
// guards (the service's simulated sensor, when the service runs over the driver). Free of
// the platform's headers, so that either side of the wdm.h / windows.h divide may use it.
#pragma once

#include <cstdint>
#include <string>

#include "sim-sensor/sim_sensor_model.h"

namespace kh {

class SensorAccess {
 public:
  virtual ~SensorAccess() = default;
  // Runs the routine on the model and its faults under the owner's lock.
  virtual void With(void (*routine)(SimSensorModel& model, SimFaults& faults, void* context), void* context) = 0;
  // A line of the sensor's own about a request ("read 64 stalls"), for its owner's log.
  virtual void Record(const std::string& text) { (void)text; }
  // An uncancellable pass stall the bus holds a read for, and whether it still holds.
  virtual void HoldPassStall() {}
  virtual bool PassStallHolds() { return true; }
  // Whether the sensor is attached; `changes` counts its plugs and unplugs so far.
  virtual bool Attached(std::uint32_t& changes) {
    changes = 0;
    return true;
  }
};

}  // namespace kh
