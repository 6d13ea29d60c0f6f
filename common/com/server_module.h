// The server module of an out-of-process COM server: the count of live objects and class
// object locks, and the idle-exit watcher that ends the program's message loop once the
// count has stayed at zero for a while.
#pragma once

#include <windows.h>

#include <atomic>

namespace zqcom {

class ServerModule {
 public:
  void Init(HINSTANCE instance, const GUID& libid);
  void Term() {}

  HINSTANCE Instance() const { return instance_; }
  const GUID& LibId() const { return libid_; }
  DWORD MainThreadId() const { return mainThreadId_; }

  LONG Lock();    // returns the new count
  LONG Unlock();  // returns the new count; at zero the watcher starts its idle timing
  LONG LockCount() const { return lockCount_; }

  // Starts the idle-exit watcher thread; false when its event or thread cannot be made.
  bool StartMonitor();

  // How long the count must stay at zero, without new activity, before the watcher posts
  // the quit message to the main thread.
  static constexpr DWORD kIdleTimeoutMs = 5000;

 private:
  static DWORD WINAPI MonitorProc(void* module);
  void MonitorShutdown();

  HINSTANCE instance_ = nullptr;
  GUID libid_{};
  DWORD mainThreadId_ = 0;
  volatile LONG lockCount_ = 0;
  std::atomic<HANDLE> shutdownEvent_{nullptr};
  std::atomic<bool> activity_{false};
};

}  // namespace zqcom
