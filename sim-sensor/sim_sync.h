// Lock, condition and thread for the simulated sensor. The cross compiler's C++ library has no
// std::mutex or std::thread, so the Windows build uses the platform's own primitives.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

class SimMutex {
 public:
  SimMutex();
  ~SimMutex();
  SimMutex(const SimMutex&) = delete;
  SimMutex& operator=(const SimMutex&) = delete;
  void Lock();
  void Unlock();

 private:
  friend class SimCondition;
#ifdef _WIN32
  SRWLOCK lock_;
#else
  std::mutex mutex_;
#endif
};

class SimLock {
 public:
  explicit SimLock(SimMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~SimLock() { mutex_.Unlock(); }
  SimLock(const SimLock&) = delete;
  SimLock& operator=(const SimLock&) = delete;

 private:
  SimMutex& mutex_;
};

class SimCondition {
 public:
  SimCondition();
  // Waits, with the mutex held by the caller, up to `milliseconds` of real time.
  void WaitFor(SimMutex& mutex, std::uint32_t milliseconds);
  void NotifyAll();

 private:
#ifdef _WIN32
  CONDITION_VARIABLE condition_;
#else
  std::condition_variable_any condition_;
#endif
};

// Starts a thread; 0 when it cannot be started.
std::uintptr_t SimStartThread(void (*routine)(void*), void* argument);
void SimJoinThread(std::uintptr_t thread);
void SimSleepReal(std::uint32_t milliseconds);
void SimYield();
std::uint32_t SimRealTicks();
