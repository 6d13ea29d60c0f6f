// Races threads over the portable lock and condition under Wine: counts kept whole under
// the lock, every notify reaching the waiters listed before it (a lost one stalls the
// round for its minute-long wait and so fails the test's time-out), and a wait that nobody
// ends returning by itself. Prints one line per case; exit code 0 when all hold.
#include <windows.h>
#include <process.h>

#include <cstdio>

#include "common/threads/short_lock.h"

namespace {

constexpr int kThreads = 8;
constexpr unsigned kMinuteMs = 60000;

ShortLock g_lock;  // of static storage: usable with no constructor run
ShortLockCondition g_changed;
volatile long g_count = 0;
int g_turn = 0;           // whose move it is in the ping-pong
int g_released = 0;       // the broadcast's generation
int g_woken = 0;

template <typename Routine>
bool RunThreads(int count, Routine routine) {
  HANDLE threads[kThreads];
  for (int i = 0; i < count; ++i) {
    threads[i] = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, routine, reinterpret_cast<void*>(i), 0, nullptr));
    if (!threads[i]) return false;
  }
  const bool ended = WaitForMultipleObjects(DWORD(count), threads, TRUE, 5 * kMinuteMs) == WAIT_OBJECT_0;
  for (int i = 0; i < count; ++i) CloseHandle(threads[i]);
  return ended;
}

unsigned __stdcall Increment(void*) {
  for (int i = 0; i < 20000; ++i) {
    ShortLockHeld held(g_lock);
    const long seen = g_count;
    if (i % 1000 == 0) Sleep(0);  // hand the lock over while it is held
    g_count = seen + 1;
  }
  return 0;
}

unsigned __stdcall PingPong(void* argument) {
  const int me = int(reinterpret_cast<intptr_t>(argument));
  for (int round = 0; round < 2000; ++round) {
    ShortLockHeld held(g_lock);
    while (g_turn != me) g_changed.WaitFor(g_lock, kMinuteMs);
    g_turn = 1 - me;
    g_changed.NotifyAll();
  }
  return 0;
}

unsigned __stdcall AwaitRelease(void*) {
  ShortLockHeld held(g_lock);
  while (g_released == 0) g_changed.WaitFor(g_lock, kMinuteMs);
  ++g_woken;
  return 0;
}

unsigned __stdcall Release(void*) {
  for (;;) {  // once every waiter is listed, one change and one notify wakes them all
    Sleep(1);
    ShortLockHeld held(g_lock);
    if (g_woken == 0 && g_count == kThreads - 1) break;
  }
  ShortLockHeld held(g_lock);
  g_released = 1;
  g_changed.NotifyAll();
  return 0;
}

unsigned __stdcall CountedAwaitRelease(void* argument) {
  {
    ShortLockHeld held(g_lock);
    ++g_count;
  }
  return AwaitRelease(argument);
}

unsigned __stdcall Dispatch(void* argument) {
  return int(reinterpret_cast<intptr_t>(argument)) == kThreads - 1 ? Release(argument)
                                                                       : CountedAwaitRelease(argument);
}

bool Report(const char* what, bool held) {
  std::printf("%s: %s\n", what, held ? "ok" : "FAILED");
  std::fflush(stdout);
  return held;
}

}  // namespace

int main() {
  bool all = true;
  all &= Report("counts whole under the lock", RunThreads(kThreads, Increment) && g_count == kThreads * 20000L);
  all &= Report("ping-pong of 2000 rounds", RunThreads(2, PingPong));
  g_count = 0;
  all &= Report("one notify wakes every waiter", RunThreads(kThreads, Dispatch) && g_woken == kThreads - 1);
  {
    ShortLockHeld held(g_lock);
    g_changed.WaitFor(g_lock, 50);  // nobody notifies: returns by itself, with the lock held again
  }
  all &= Report("a wait nobody ends returns", true);
  std::fflush(stdout);
  return all ? 0 : 1;
}
