// Threads and real time for the simulated sensor (its lock and condition are the portable
// ShortLock and ShortLockCondition). The cross compiler's C++ library has no std::thread, so
// the Windows build uses the platform's own primitives.
#pragma once

#include <cstdint>

#include "common/threads/short_lock.h"

// Starts a thread; 0 when it cannot be started.
std::uintptr_t SimStartThread(void (*routine)(void*), void* argument);
void SimJoinThread(std::uintptr_t thread);
void SimSleepReal(std::uint32_t milliseconds);
void SimYield();
std::uint32_t SimRealTicks();
