/*
 * Forwards the harness's locks, conditions and thread calls to the simulator's primitives and the
 * Windows API. Mutex and Condition each own a heap object behind an untyped pointer, so the header
 * needs no platform types, and every method casts that pointer back to the type its constructor
 * created.
 */
#include "kernel-harness/kh_platform.h"

#include "sim-sensor/sim_sync.h"

namespace kh {

Mutex::Mutex() : impl_(new ShortLock) {}
Mutex::~Mutex() { delete static_cast<ShortLock*>(impl_); }
void Mutex::Lock() { static_cast<ShortLock*>(impl_)->Lock(); }
void Mutex::Unlock() { static_cast<ShortLock*>(impl_)->Unlock(); }

Condition::Condition() : impl_(new ShortLockCondition) {}
Condition::~Condition() { delete static_cast<ShortLockCondition*>(impl_); }
// The caller must hold this mutex, as Operation::Wait does.
void Condition::WaitFor(Mutex& mutex, std::uint32_t realMs) {
  static_cast<ShortLockCondition*>(impl_)->WaitFor(*static_cast<ShortLock*>(mutex.impl_), realMs);
}
void Condition::NotifyAll() { static_cast<ShortLockCondition*>(impl_)->NotifyAll(); }

std::uintptr_t StartThread(void (*routine)(void*), void* argument) { return SimStartThread(routine, argument); }
void JoinThread(std::uintptr_t thread) { SimJoinThread(thread); }
void SleepReal(std::uint32_t milliseconds) { SimSleepReal(milliseconds); }
std::uint32_t RealTicks() { return SimRealTicks(); }
std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace kh
