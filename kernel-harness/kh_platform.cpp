#include "kernel-harness/kh_platform.h"

#include "sim-sensor/sim_sync.h"

namespace kh {

Mutex::Mutex() : impl_(new SimMutex) {}
Mutex::~Mutex() { delete static_cast<SimMutex*>(impl_); }
void Mutex::Lock() { static_cast<SimMutex*>(impl_)->Lock(); }
void Mutex::Unlock() { static_cast<SimMutex*>(impl_)->Unlock(); }

Condition::Condition() : impl_(new SimCondition) {}
Condition::~Condition() { delete static_cast<SimCondition*>(impl_); }
void Condition::WaitFor(Mutex& mutex, std::uint32_t realMs) {
  static_cast<SimCondition*>(impl_)->WaitFor(*static_cast<SimMutex*>(mutex.impl_), realMs);
}
void Condition::NotifyAll() { static_cast<SimCondition*>(impl_)->NotifyAll(); }

std::uintptr_t StartThread(void (*routine)(void*), void* argument) { return SimStartThread(routine, argument); }
void JoinThread(std::uintptr_t thread) { SimJoinThread(thread); }
void SleepReal(std::uint32_t milliseconds) { SimSleepReal(milliseconds); }
std::uint32_t RealTicks() { return SimRealTicks(); }
std::uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

}  // namespace kh
