#include "common/com/server_module.h"

#include "common/com/com_handles.h"

namespace zqcom {

void ServerModule::Init(HINSTANCE instance, const GUID& libid) {
  instance_ = instance;
  libid_ = libid;
  mainThreadId_ = GetCurrentThreadId();
}

LONG ServerModule::Lock() { return InterlockedIncrement(&lockCount_); }

LONG ServerModule::Unlock() {
  LONG count = InterlockedDecrement(&lockCount_);
  if (count == 0) {
    activity_ = true;
    if (HANDLE event = shutdownEvent_.load()) SetEvent(event);
  }
  return count;
}

bool ServerModule::StartMonitor() {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!event) return false;
  shutdownEvent_ = event;
  UniqueHandle thread(CreateThread(nullptr, 0, &ServerModule::MonitorProc, this, 0, nullptr));
  return thread.Valid();
}

DWORD WINAPI ServerModule::MonitorProc(void* module) {
  static_cast<ServerModule*>(module)->MonitorShutdown();
  return 0;
}

void ServerModule::MonitorShutdown() {
  HANDLE event = shutdownEvent_.load();
  for (;;) {
    WaitForSingleObject(event, INFINITE);
    DWORD wait;
    do {
      activity_ = false;
      wait = WaitForSingleObject(event, kIdleTimeoutMs);
    } while (wait == WAIT_OBJECT_0);
    if (!activity_ && lockCount_ == 0) break;
  }
  // The event stays open for the process's life: an Unlock on another thread may have
  // loaded it already and must never signal a closed (or reused) handle.
  PostThreadMessageA(mainThreadId_, WM_QUIT, 0, 0);
}

}  // namespace zqcom
