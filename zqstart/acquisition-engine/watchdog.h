// The watchdog: once a second it checks that the polls still make progress, and frees a
// poll that has stood still for more than 5,000 ms.
#pragma once

#include <atomic>
#include <cstdint>

class EnginePort;

// Thread rule: written and read by the watchdog thread only.
namespace watchdog_state {
extern std::atomic<uint32_t> WatchdogLastCount;  // the PollOkCount seen at the last check
}  // namespace watchdog_state

// What one check decides.
enum class WatchdogAction { None, Release, Ask };

struct WatchdogView {
  uint32_t now;
  bool pollActive;
  uint16_t statusWord;
  int32_t transferProgress;
  uint32_t pollOkCount;
  bool busyMarked;  // UsbBusy or TransferActive set
};

// One check, given what the watchdog sees; `stallStart` is the thread's own start of the
// current stall.
WatchdogAction WatchdogCheck(const WatchdogView& view, uint32_t& stallStart);

// The watchdog thread's loop over the service (or a test) behind `port`.
void RunWatchdog(EnginePort& port);
