// A lock held only for short steps (a copy, a load, a call that does not block), and a
// condition that waits with it released, for portable code that both trees build: the
// cross compiler's C++ library has no std::mutex, so the Windows build makes them of what
// every system from Windows 98 on has: interlocked counts, semaphores and events.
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
  // Needs no set-up, so a lock of static storage is ready before any constructor runs. The
  // count holds the holder and those waiting; an unlock that leaves waiters releases one.
  ~ShortLock() {
    if (wake_) CloseHandle(wake_);
    wake_ = nullptr;  // a thread still locking while the process exits makes a new one
  }
  void Lock() {
    // A holder on another CPU is out again within a short step: a few tries first save the
    // sleep and wake through the system.
    for (int tries = 0; tries < kTries; ++tries) {
      if (InterlockedCompareExchange(&count_, 1, 0) == 0) return;
      YieldProcessor();
    }
    if (InterlockedIncrement(&count_) > 1) WaitForSingleObject(Wake(), INFINITE);
  }
  void Unlock() {
    if (InterlockedDecrement(&count_) > 0) ReleaseSemaphore(Wake(), 1, nullptr);
  }

 private:
  // The semaphore waiters sleep on, made when the lock is first contended.
  HANDLE Wake() {
    HANDLE wake = static_cast<HANDLE>(InterlockedCompareExchangePointer(&wake_, nullptr, nullptr));
    while (!wake) {
      HANDLE made = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, nullptr);
      if (!made) {
        Sleep(1);  // out of handles: wait for one rather than break the lock
        continue;
      }
      wake = static_cast<HANDLE>(InterlockedCompareExchangePointer(&wake_, made, nullptr));
      if (wake) {
        CloseHandle(made);  // another thread made it first
      } else {
        wake = made;
      }
    }
    return wake;
  }

  static constexpr int kTries = 200;
  LONG count_ = 0;
  PVOID wake_ = nullptr;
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
  // Waits, with the lock held by the caller, up to `milliseconds` of real time; it may also
  // return early, as any condition may, so callers look at their state again. Each waiter
  // sleeps on an event of its own, listed before it lets the lock go, so a notify that
  // follows a change made under the lock always reaches it.
  void WaitFor(ShortLock& lock, std::uint32_t milliseconds) {
    Waiter self = {CreateEventA(nullptr, TRUE, FALSE, nullptr), nullptr};
    if (!self.wake) {  // out of handles: a short pause stands in for the wait
      lock.Unlock();
      Sleep(milliseconds < 10 ? milliseconds : 10);
      lock.Lock();
      return;
    }
    {
      ShortLockHeld held(listLock_);
      self.next = waiters_;
      waiters_ = &self;
    }
    lock.Unlock();
    WaitForSingleObject(self.wake, milliseconds);
    {
      ShortLockHeld held(listLock_);
      for (Waiter** at = &waiters_; *at; at = &(*at)->next) {
        if (*at == &self) {
          *at = self.next;
          break;
        }
      }
    }
    CloseHandle(self.wake);
    lock.Lock();
  }
  void NotifyAll() {
    ShortLockHeld held(listLock_);
    for (Waiter* waiter = waiters_; waiter; waiter = waiter->next) SetEvent(waiter->wake);
    waiters_ = nullptr;
  }

 private:
  struct Waiter {
    HANDLE wake;
    Waiter* next;
  };
  ShortLock listLock_;
  Waiter* waiters_ = nullptr;
#else
  void WaitFor(ShortLock& lock, std::uint32_t milliseconds) {
    condition_.wait_for(lock.mutex_, std::chrono::milliseconds(milliseconds));
  }
  void NotifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable_any condition_;
#endif
};
