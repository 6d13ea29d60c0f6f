// A lock held only for short steps (a copy, a load, a call that does not block), and a
// condition that waits with it released, for portable code that both trees build: the
// cross compiler's C++ library has no std::mutex, so the Windows build uses the platform's
// slim lock and condition variable.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <condition_variable>
#include <mutex>
#endif

class ShortLock {
 public:
  ShortLock() = default;
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;
  friend class ShortLockCondition;
#ifdef _WIN32
  void Lock() { AcquireSRWLockExclusive(&lock_); }
  void Unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
#else
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
#endif
};

class ShortLockHeld {
 public:
  explicit ShortLockHeld(ShortLock& lock) : lock_(lock) { lock_.Lock(); }
  ~ShortLockHeld() { lock_.Unlock(); }
  ShortLockHeld(const ShortLockHeld&) = delete;
  ShortLockHeld& operator=(const ShortLockHeld&) = delete;

 private:
  ShortLock& lock_;
};

class ShortLockCondition {
 public:
  ShortLockCondition() = default;
  ShortLockCondition(const ShortLockCondition&) = delete;
  ShortLockCondition& operator=(const ShortLockCondition&) = delete;
#ifdef _WIN32
  // Waits, with the lock held by the caller, up to `milliseconds` of real time.
  void WaitFor(ShortLock& lock, std::uint32_t milliseconds) {
    SleepConditionVariableSRW(&condition_, &lock.lock_, milliseconds, 0);
  }
  void NotifyAll() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
#else
  void WaitFor(ShortLock& lock, std::uint32_t milliseconds) {
    condition_.wait_for(lock.mutex_, std::chrono::milliseconds(milliseconds));
  }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
#endif
};
