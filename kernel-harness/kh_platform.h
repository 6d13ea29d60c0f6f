// Locks, conditions and threads for the kernel harness, kept apart from the platform headers
// (the harness's kernel side includes wdm.h, which cannot share a unit with windows.h).
#pragma once

#include <cstdint>

namespace kh {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class Condition;
  void* impl_;
};

class Lock {
 public:
  explicit Lock(Mutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~Lock() { mutex_.Unlock(); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  Mutex& mutex_;
};

class Condition {
 public:
  Condition();
  ~Condition();
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
  void WaitFor(Mutex& mutex, std::uint32_t realMs);
  void NotifyAll();

 private:
  void* impl_;
};

std::uintptr_t StartThread(void (*routine)(void*), void* argument);
void JoinThread(std::uintptr_t thread);
void SleepReal(std::uint32_t milliseconds);
std::uint32_t RealTicks();
std::uint32_t CurrentThreadId();

}  // namespace kh
