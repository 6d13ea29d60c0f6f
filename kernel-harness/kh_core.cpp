// Faults, the scaled clock, IRQL and spin locks, events and waits, and pool.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "kernel-harness/kernel_harness.h"

namespace kh {

namespace {

// Runs driver code in an ordinary process by imitating kernel locks, events and pool, and records
// misuse as text instead of stopping the run. Routines report through Fault, which appends to one
// list that TakeFaults empties; leaks and late writes to freed pool come separately from
// TakePoolProblems. The IRQL is kept per thread, the events share one mutex and condition, and the
// pool has a mutex of its own. Fault is called with the pool mutex held, so code under the fault
// mutex must not take the pool's.
Mutex& FaultMutex() {
  static Mutex mutex;
  return mutex;
}
std::vector<std::string>& FaultList() {
  static std::vector<std::string> faults;
  return faults;
}

}  // namespace

// Formats before locking, so the mutex covers only the append. Longer text is cut to 511
// characters.
void Fault(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Lock lock(FaultMutex());
  FaultList().push_back(text);
}

// The swap hands over the list and empties it in one step under the lock, so a fault raised
// meanwhile lands in this batch or the next, never in both.
std::vector<std::string> TakeFaults() {
  Lock lock(FaultMutex());
  std::vector<std::string> faults;
  faults.swap(FaultList());
  return faults;
}

// ---- Clock ----

std::uint32_t HarnessClock::Now() { return (RealTicks() - start_) * speed_; }
// With a speed of 10, 50 real ticks count as 500 in Now, and Sleep(500) asks for 50 real
// milliseconds.
void HarnessClock::Sleep(std::uint32_t milliseconds) { SleepReal(milliseconds / speed_); }
void HarnessClock::Restart() { start_ = RealTicks(); }

HarnessClock& Clock() {
  static HarnessClock clock;
  return clock;
}

namespace {

// One lock and condition behind every event: a wait looks at its event whenever any changes.
Mutex& EventMutex() {
  static Mutex mutex;
  return mutex;
}
Condition& EventChanged() {
  static Condition condition;
  return condition;
}
std::vector<std::uint32_t>& WaitTimeouts() {
  static std::vector<std::uint32_t> timeouts;
  return timeouts;
}

thread_local KIRQL t_irql = PASSIVE_LEVEL;
KSPIN_LOCK g_cancelLock = 0;

// The set top bit keeps the token from being 0, the value that marks a free lock.
ULONG_PTR ThreadToken() { return CurrentThreadId() | 0x80000000u; }

}  // namespace

std::vector<std::uint32_t> TakeWaitTimeouts() {
  Lock lock(EventMutex());
  std::vector<std::uint32_t> timeouts;
  timeouts.swap(WaitTimeouts());
  return timeouts;
}

// ---- IRQL and spin locks ----

KIRQL CurrentIrql() { return t_irql; }

// The level is set even after a fault, so the run goes on. The caller must keep the returned level
// for LowerIrql.
KIRQL RaiseIrql(KIRQL level) {
  KIRQL old = t_irql;
  if (level < old) Fault("IRQL raised to %u from the higher %u", level, old);
  t_irql = level;
  return old;
}

void LowerIrql(KIRQL level) {
  if (level > t_irql) Fault("IRQL lowered to %u from the lower %u", level, t_irql);
  t_irql = level;
}

static KIRQL AcquireSpin(PKSPIN_LOCK lock) {
  ULONG_PTR me = ThreadToken();
  if (t_irql > DISPATCH_LEVEL) Fault("spin lock acquired at IRQL %u", t_irql);
  // Spinning here would never end, since the waiting thread is itself the holder. The lock word
  // stays as it is, so of the two releases that follow, the first frees it and the second faults.
  if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) == me) {
    Fault("spin lock acquired again by the thread that holds it");
    return RaiseIrql(DISPATCH_LEVEL);
  }
  ULONG_PTR expected = 0;
  while (!__atomic_compare_exchange_n(lock, &expected, me, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED)) {
    // A failed exchange writes the holder's token into expected. Without this reset the next try
    // would match that token and take a lock that is still held.
    expected = 0;
    SleepReal(0);
  }
  return RaiseIrql(DISPATCH_LEVEL);
}

static void ReleaseSpin(PKSPIN_LOCK lock, KIRQL old) {
  // A lock this thread does not hold is left untouched, so a stray release cannot free another
  // thread's hold. The IRQL still drops to old.
  if (__atomic_load_n(lock, __ATOMIC_ACQUIRE) != ThreadToken()) {
    Fault("spin lock released by a thread that does not hold it");
  } else {
    __atomic_store_n(lock, 0, __ATOMIC_RELEASE);
  }
  if (t_irql != DISPATCH_LEVEL) Fault("spin lock released at IRQL %u", t_irql);
  LowerIrql(old);
}

void AcquireCancelLock(KIRQL* old) { *old = AcquireSpin(&g_cancelLock); }
void ReleaseCancelLock(KIRQL old) { ReleaseSpin(&g_cancelLock, old); }

// ---- Events and waits ----

void SignalEvent(PKEVENT event) {
  Lock lock(EventMutex());
  event->Header.SignalState = 1;
  // Wakes all waiters: a single wake-up could go to a thread waiting on a different event.
  EventChanged().NotifyAll();
}

}  // namespace kh

using namespace kh;

extern "C" {

VOID NTAPI Kh_KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }
KIRQL FASTCALL Kh_KfAcquireSpinLock(PKSPIN_LOCK lock) { return AcquireSpin(lock); }
VOID FASTCALL Kh_KfReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old) { ReleaseSpin(lock, old); }
KIRQL NTAPI Kh_KeGetCurrentIrql() { return CurrentIrql(); }

VOID NTAPI Kh_KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::memset(event, 0, sizeof *event);
  event->Header.Type = (UCHAR)type;
  event->Header.Size = sizeof(KEVENT) / sizeof(LONG);
  event->Header.SignalState = state ? 1 : 0;
  InitializeListHead(&event->Header.WaitListHead);
}

LONG NTAPI Kh_KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN wait) {
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("KeSetEvent at IRQL %u", CurrentIrql());
  if (wait) Fault("KeSetEvent with Wait TRUE: the harness does not model the held dispatcher lock");
  Lock lock(EventMutex());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 1;
  EventChanged().NotifyAll();
  return previous;
}

VOID NTAPI Kh_KeClearEvent(PRKEVENT event) {
  Lock lock(EventMutex());
  event->Header.SignalState = 0;
}

LONG NTAPI Kh_KeResetEvent(PRKEVENT event) {
  Lock lock(EventMutex());
  LONG previous = event->Header.SignalState;
  event->Header.SignalState = 0;
  return previous;
}

// Waits in slices of at most 20 real milliseconds and tests the state before the time, so an event
// already signalled succeeds even with a zero time-out. The limit itself is measured on the scaled
// clock.
NTSTATUS NTAPI Kh_KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN alertable,
                                        PLARGE_INTEGER timeout) {
  PKEVENT event = static_cast<PKEVENT>(object);
  KIRQL irql = CurrentIrql();
  if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && (!timeout || timeout->QuadPart != 0))) {
    Fault("KeWaitForSingleObject at IRQL %u with a wait that is not zero", irql);
  }
  if (alertable) Fault("an alertable wait: the harness delivers no alerts");
  std::uint32_t limitMs = 0xFFFFFFFFu;
  if (timeout) {
    if (timeout->QuadPart > 0) Fault("a wait with an absolute time-out");
    // Relative time-outs are negative counts of 100 ns: -50000 becomes 50000 units, and 50000 /
    // 10000 gives 5 ms.
    LONGLONG units = -timeout->QuadPart;
    limitMs = (std::uint32_t)(units / 10000);
  }
  Lock lock(EventMutex());
  // Noted before the first test, so timed waits that succeed at once are listed too; waits without
  // a time-out are not.
  if (timeout) WaitTimeouts().push_back(limitMs);
  std::uint32_t start = Clock().Now();
  while (event->Header.SignalState == 0) {
    std::uint32_t elapsed = Clock().Now() - start;
    if (timeout && elapsed >= limitMs) return STATUS_TIMEOUT;
    std::uint32_t realLeft = timeout ? Clock().RealMs(limitMs - elapsed) : 20;
    EventChanged().WaitFor(EventMutex(), realLeft < 20 ? realLeft : 20);
  }
  // Clearing the state under the same lock lets one waiter through per signal. Other event types
  // stay signalled until cleared or reset.
  if (event->Header.Type == SynchronizationEvent) event->Header.SignalState = 0;
  return STATUS_SUCCESS;
}

}  // extern "C"

// ---- Pool ----

namespace kh {

namespace {

constexpr std::size_t kGuard = 16;
constexpr std::uint8_t kGuardByte = 0xFD;
constexpr std::uint8_t kFreshByte = 0xCD;  // what a new block holds: uninitialised pool
constexpr std::uint8_t kFreedByte = 0xDD;

struct Block {
  std::uint8_t* base;
  std::size_t size;
  ULONG tag;
  bool live;
};

struct Pool {
  Mutex mutex;
  std::map<std::uintptr_t, Block> blocks;  // by the address handed out
  int driverAllocations = 0;
  // The driverAllocations value at which an allocation fails; 0 means none.
  int failAt = 0;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

// Reads the tag from its lowest byte up: 0x206D6457 gives 'W', 'd', 'm', ' '.
std::string TagText(ULONG tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) text[i] = char((tag >> (8 * i)) & 0xFF);
  return text;
}

bool GuardsIntact(const Block& block) {
  const std::uint8_t* data = block.base + kGuard;
  for (std::size_t i = 0; i < kGuard; ++i) {
    if (block.base[i] != kGuardByte || data[block.size + i] != kGuardByte) return false;
  }
  return true;
}

}  // namespace

// A request for 100 bytes takes 132: 16 guard bytes, 100 fresh ones and 16 more guards. The caller
// gets base + 16, which is also the map key, while delete[] needs base.
PVOID AllocatePool(SIZE_T bytes, ULONG tag) {
  Pool& pool = ThePool();
  std::uint8_t* base = new std::uint8_t[bytes + 2 * kGuard];
  std::memset(base, kGuardByte, kGuard);
  std::memset(base + kGuard, kFreshByte, bytes);
  std::memset(base + kGuard + bytes, kGuardByte, kGuard);
  Lock lock(pool.mutex);
  pool.blocks[std::uintptr_t(base + kGuard)] = Block{base, bytes, tag, true};
  return base + kGuard;
}

void FreePool(PVOID address) {
  Pool& pool = ThePool();
  Lock lock(pool.mutex);
  // Looks for the exact address handed out, so a pointer into the middle of a block counts as no
  // block.
  auto found = pool.blocks.find(std::uintptr_t(address));
  if (found == pool.blocks.end()) {
    Fault("ExFreePool of %p, which is no pool block", address);
    return;
  }
  Block& block = found->second;
  if (!block.live) {
    Fault("ExFreePool of %p twice (tag \"%s\", %u bytes)", address, TagText(block.tag).c_str(), unsigned(block.size));
    return;
  }
  if (!GuardsIntact(block)) {
    Fault("pool block %p (tag \"%s\", %u bytes) written outside its bounds", address, TagText(block.tag).c_str(),
          unsigned(block.size));
  }
  // Kept, poisoned, so that a late write into it shows.
  std::memset(block.base + kGuard, kFreedByte, block.size);
  // The entry stays in the map, which is how a second free is told from an unknown address.
  block.live = false;
}

void FailDriverAllocation(int nth) {
  Lock lock(ThePool().mutex);
  // Counts from now: after 7 driver allocations, nth = 2 sets failAt to 9, so the second one from
  // here fails. Zero disarms it.
  ThePool().failAt = nth ? ThePool().driverAllocations + nth : 0;
}

int DriverAllocationCount() {
  Lock lock(ThePool().mutex);
  return ThePool().driverAllocations;
}

bool PoolHolds(const void* address, std::size_t bytes) {
  Pool& pool = ThePool();
  Lock lock(pool.mutex);
  std::uintptr_t at = std::uintptr_t(address);
  // Steps back from the first block above the address to the last one starting at or below it. For
  // a block at 0x1000 of 0x20 bytes, 16 bytes at 0x1010 fit and 17 do not.
  auto next = pool.blocks.upper_bound(at);
  if (next == pool.blocks.begin()) return false;
  const auto& found = *std::prev(next);
  return found.second.live && at + bytes <= found.first + found.second.size;
}

// Call it once the driver is done with its pool: it frees the memory of every block, leaked ones
// included, so earlier pool pointers become invalid. Each freed block yields at most one problem,
// for its first changed byte.
std::vector<std::string> TakePoolProblems() {
  Pool& pool = ThePool();
  std::vector<std::string> problems;
  Lock lock(pool.mutex);
  for (auto& entry : pool.blocks) {
    const Block& block = entry.second;
    char text[160];
    if (block.live) {
      std::snprintf(text, sizeof text, "pool block leaked: tag \"%s\", %u bytes", TagText(block.tag).c_str(),
                    unsigned(block.size));
      problems.push_back(text);
      continue;
    }
    const std::uint8_t* data = block.base + kGuard;
    for (std::size_t i = 0; i < block.size; ++i) {
      if (data[i] != kFreedByte) {
        std::snprintf(text, sizeof text, "freed pool block (tag \"%s\", %u bytes) written after its release at byte %u",
                      TagText(block.tag).c_str(), unsigned(block.size), unsigned(i));
        problems.push_back(text);
        break;
      }
    }
  }
  for (auto& entry : pool.blocks) delete[] entry.second.base;
  pool.blocks.clear();
  pool.failAt = 0;
  return problems;
}

}  // namespace kh

extern "C" {

PVOID NTAPI Kh_ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  Pool& pool = ThePool();
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("pool allocated at IRQL %u", CurrentIrql());
  if (type != NonPagedPool) Fault("pool of type %d: the driver takes non-paged pool only", int(type));
  if (tag != kDriverTag) Fault("pool tag \"%s\" instead of \"Wdm \"", TagText(tag).c_str());
  {
    // Scoped so that the mutex is released before AllocatePool locks it again. A failed request is
    // counted as well, while direct AllocatePool calls are not.
    Lock lock(pool.mutex);
    ++pool.driverAllocations;
    if (pool.failAt && pool.driverAllocations == pool.failAt) return nullptr;
  }
  return AllocatePool(bytes, tag);
}

VOID NTAPI Kh_ExFreePool(PVOID block) {
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("pool freed at IRQL %u", CurrentIrql());
  FreePool(block);
}

}  // extern "C"
