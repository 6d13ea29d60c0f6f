// The watchdog's checks and its answers to a stalled poll, over the EnginePort.
#include "zqstart/acquisition-engine/watchdog.h"

#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/acquisition-engine/status_poll_port.h"

using namespace poll_state;
using namespace watchdog_state;

namespace watchdog_state {
std::atomic<uint32_t> WatchdogLastCount{0};
}  // namespace watchdog_state

namespace {

constexpr uint32_t kStallLimit = 5000;
constexpr uint32_t kCheckPeriod = 1000;

void ReleaseHungRequest(EnginePort& port) {
  port.ClearBusyMarks();
  port.CancelDeviceIo();
  port.RequestStatusByVendor();
}

}  // namespace

WatchdogAction WatchdogCheck(const WatchdogView& view, uint32_t& stallStart) {
  if (!view.pollActive || view.statusWord == 0xFFFF || view.transferProgress != -1) {
    stallStart = view.now;
    return WatchdogAction::None;
  }
  if (view.pollOkCount != WatchdogLastCount) {
    WatchdogLastCount = view.pollOkCount;
    stallStart = view.now;
    return WatchdogAction::None;
  }
  if (view.now - stallStart <= kStallLimit) return WatchdogAction::None;
  stallStart = view.now;
  return view.busyMarked ? WatchdogAction::Release : WatchdogAction::Ask;
}

void RunWatchdog(EnginePort& port) {
  uint32_t stallStart = port.Now();
  while (WorkerState == 1 && !port.Retired()) {
    port.Pause(kCheckPeriod);
    if (WorkerState != 1 || port.Retired()) break;
    const WatchdogView view{port.Now(),          PollActive != 0,     port.GetStatusWord(),
                            port.GetTransferProgress(), PollOkCount.load(), port.BusyMarked()};
    const WatchdogAction action = WatchdogCheck(view, stallStart);
    if (action == WatchdogAction::None) continue;
    port.Beep();
    if (action == WatchdogAction::Release) {
      ReleaseHungRequest(port);
    } else {
      const char answer = port.AskStall();
      // An answer given after the shut-down (or after this watchdog was replaced) is late:
      // it must not start a poll thread or talk to a closed device.
      if (WorkerState != 1 || port.Retired()) break;
      if (answer == 'A') {
        port.ReplacePollThread();
      } else if (answer == 'R') {
        port.ClearBusyMarks();
        port.RequestStatusByVendor();
      }
    }
    stallStart = port.Now();
  }
}
