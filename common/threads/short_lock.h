// A lock held only for a few instructions (a copy, a load and a call that does not block),
// for portable code that both trees build: the cross compiler's C++ library has no
// std::mutex, so the Windows build uses the platform's slim lock.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <mutex>
#endif

class ShortLock {
 public:
  ShortLock() = default;
  ShortLock(const ShortLock&) = delete;
  ShortLock& operator=(const ShortLock&) = delete;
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
