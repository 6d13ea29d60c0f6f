// The bring-up in the service: the right to change `Enable`, taken by one put at a time,
// and the two ways in, the put of the automation class and the poll's recovery.
#include "zqstart/acquisition-engine/sensor_bringup_win32.h"

#include <windows.h>

#include "common/threads/short_lock.h"
#include "zqstart/acquisition-engine/status_poll_port.h"
#include "zqstart/acquisition-engine/status_poll_win32.h"

using namespace bringup_state;

namespace {

// The right to change `Enable`, taken again by the thread that holds it (the poll's own
// recovery puts Enable from inside it). Held by a poll thread that has been retired, it
// counts as free: the retired thread runs out without touching the device.
class EnableRight {
 public:
  bool TryTake() {
    ShortLockHeld held(lock_);
    const DWORD self = GetCurrentThreadId();
    if (owner_ == self) {
      ++depth_;
      return true;
    }
    if (owner_ != 0 && !PollGenerationRetired(ownerGeneration_)) return false;
    owner_ = self;
    ownerGeneration_ = CallingPollGeneration();
    depth_ = 1;
    return true;
  }
  void Release() {
    ShortLockHeld held(lock_);
    if (owner_ == GetCurrentThreadId() && --depth_ == 0) owner_ = 0;
  }

 private:
  ShortLock lock_;
  DWORD owner_ = 0;
  uint32_t ownerGeneration_ = 0;  // 0: not a poll thread
  unsigned depth_ = 0;
};

EnableRight& EnableLock() {
  static EnableRight right;
  return right;
}

// The right to change `Enable`, held from a successful take until every way out of the
// scope, an exception among them: a put or recovery that fails must not keep it.
class EnableRightHeld {
 public:
  // Taken when it is free now (or held by this thread already).
  EnableRightHeld() : held_(EnableLock().TryTake()) {}
  // Waits for it; a poll thread that holds it (its recovery) and stands still is retired,
  // which hands the right on.
  struct Wait {};
  explicit EnableRightHeld(Wait) : held_(true) {
    while (!WaitWhilePollMoves([] { return EnableLock().TryTake(); })) EndStillPollThread();
  }
  ~EnableRightHeld() {
    if (held_) EnableLock().Release();
  }
  EnableRightHeld(const EnableRightHeld&) = delete;
  EnableRightHeld& operator=(const EnableRightHeld&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

}  // namespace

bool RecoverSensor() {
  if (StopRequest) return false;
  const EnableRightHeld right;
  if (!right) return false;
  EnginePort& port = ServiceEnginePort();
  ApplyEnable(port, 10);
  ApplyEnable(port, 1);
  return true;
}

void PutEnable(long value) {
  EnginePort& port = ServiceEnginePort();
  if (port.OnPollThread()) {
    // Only the poll's own recovery puts from here, and it already holds the right.
    const EnableRightHeld right;
    if (right) ApplyEnable(port, value);
    return;
  }
  // A shut-down cuts short the wait of a recovery bring-up that holds the right.
  if (value == 0 && Enable != 0) StopRequest = 1;
  const EnableRightHeld right{EnableRightHeld::Wait{}};
  // A shut-down that fails half way must not leave recoveries barred for good.
  struct StopRequestEnds {
    bool shutDown;
    ~StopRequestEnds() {
      if (shutDown) StopRequest = 0;
    }
  } const ends{value == 0};
  ApplyEnable(port, value);
}
