/*
 * Real time comes from the sim_sync primitives; virtual time is a counter that sleeping advances.
 */
#include "sim-sensor/sim_clock.h"

#include "sim-sensor/sim_sync.h"

std::uint32_t RealClock::Now() { return SimRealTicks(); }
void RealClock::Sleep(std::uint32_t milliseconds) { SimSleepReal(milliseconds); }

void VirtualClock::Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0)
    SimYield();
  else
    now_ += milliseconds;
}
