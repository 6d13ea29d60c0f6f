/*
 * Gives the simulator threads, sleeping and a millisecond counter, through Win32 calls on Windows
 * and the standard library elsewhere. The integer from SimStartThread holds a thread handle or a
 * pointer to a heap-allocated std::thread. SimJoinThread waits and then releases it, so a nonzero
 * value must be joined exactly once.
 */
#include "sim-sensor/sim_sync.h"

#ifdef _WIN32

#include <windows.h>

namespace {
struct ThreadStart {
  void (*routine)(void*);
  void* argument;
};
DWORD WINAPI RunThread(LPVOID parameter) {
  // Copied and freed first, so the block does not live as long as the routine.
  ThreadStart start = *static_cast<ThreadStart*>(parameter);
  delete static_cast<ThreadStart*>(parameter);
  start.routine(start.argument);
  return 0;
}
}  // namespace

std::uintptr_t SimStartThread(void (*routine)(void*), void* argument) {
  // On the heap because the new thread may read it after this function returns; RunThread owns it
  // once CreateThread succeeds.
  ThreadStart* start = new ThreadStart{routine, argument};
  HANDLE thread = CreateThread(nullptr, 0, RunThread, start, 0, nullptr);
  if (!thread) {
    delete start;
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(thread);
}

void SimJoinThread(std::uintptr_t thread) {
  HANDLE handle = reinterpret_cast<HANDLE>(thread);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

void SimSleepReal(std::uint32_t milliseconds) { Sleep(milliseconds); }
void SimYield() { Sleep(0); }
std::uint32_t SimRealTicks() { return GetTickCount(); }

#else

#include <chrono>
#include <thread>

std::uintptr_t SimStartThread(void (*routine)(void*), void* argument) {
  return reinterpret_cast<std::uintptr_t>(new std::thread(routine, argument));
}

void SimJoinThread(std::uintptr_t thread) {
  std::thread* running = reinterpret_cast<std::thread*>(thread);
  running->join();
  delete running;
}

void SimSleepReal(std::uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
void SimYield() { std::this_thread::yield(); }
std::uint32_t SimRealTicks() {
  using namespace std::chrono;
  // Cut to 32 bits, so it wraps after about 49.7 days; use unsigned differences.
  return std::uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

#endif
