// The power manager: device set-power requests asked for by drivers (PoRequestPowerIrp, sent
// on the caller's thread as the platform's are) and by idle detection (from a thread of the
// manager's), with the requester's callback on completion; one device power request at a time
// for each device, the next held until the active one was let go by PoStartNextPowerIrp; the
// system's set-power and wait-wake requests to a device's stack.
#include <deque>
#include <map>
#include <vector>

#include "kernel-harness/kernel_harness.h"
#include "kernel-harness/kh_internals.h"

namespace kh {

namespace {

// One device power request on the heap: RequestDevicePower allocates it, SendPowerWork hands it
// over as the completion context, and PowerRequestDone deletes it.
struct PowerWork {
  PDEVICE_OBJECT pdo;
  UCHAR minor;
  POWER_STATE state;
  PREQUEST_POWER_COMPLETE callback;
  PVOID context;
};

// Guards g_threads, which holds the started threads that JoinPowerThreads has not yet collected.
Mutex g_threadsMutex;
std::vector<std::uintptr_t> g_threads;

// The device power requests of one device: the one the stack has now and those waiting.
struct PowerQueue {
  PIRP active = nullptr;  // kSending while the next one is on its way
  std::deque<PowerWork*> waiting;
};
PIRP const kSending = reinterpret_cast<PIRP>(1);
Mutex g_queueMutex;
std::map<PDEVICE_OBJECT, PowerQueue> g_queues;

void StartTracked(void (*routine)(void*), void* argument);
void SendPowerWork(void* argument);

// Lets the device's next power request go (g_queueMutex held).
void ReleaseLocked(PowerQueue& queue) {
  queue.active = nullptr;
  if (queue.waiting.empty()) return;
  PowerWork* next = queue.waiting.front();
  queue.waiting.pop_front();
  queue.active = kSending;
  StartTracked(SendPowerWork, next);
}

NTSTATUS NTAPI PowerRequestDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  auto* work = static_cast<PowerWork*>(context);
  PowerIrpStarted(irp);  // a request that is back is no longer active
  IO_STATUS_BLOCK status = irp->IoStatus;
  if (work->callback) work->callback(work->pdo, work->minor, work->state, work->context, &status);
  Kh_IoFreeIrp(irp);
  delete work;
  return STATUS_MORE_PROCESSING_REQUIRED;
}

void SendPowerWork(void* argument) {
  auto* work = static_cast<PowerWork*>(argument);
  PDEVICE_OBJECT top = TopOf(work->pdo);
  if (top == work->pdo) {
    // The device was removed while the request waited its turn: the manager drops it.
    IO_STATUS_BLOCK gone = {};
    gone.Status = STATUS_NO_SUCH_DEVICE;
    if (work->callback) work->callback(work->pdo, work->minor, work->state, work->context, &gone);
    {
      Lock lock(g_queueMutex);
      ReleaseLocked(g_queues[work->pdo]);
    }
    delete work;
    return;
  }
  PIRP irp = Kh_IoAllocateIrp(top->StackSize, FALSE);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = IRP_MJ_POWER;
  stack->MinorFunction = work->minor;
  stack->Parameters.Power.Type = DevicePowerState;
  stack->Parameters.Power.State = work->state;
  IoSetCompletionRoutine(irp, PowerRequestDone, work, TRUE, TRUE, TRUE);
  {
    Lock lock(g_queueMutex);
    g_queues[work->pdo].active = irp;
  }
  Kh_IofCallDriver(top, irp);
}

void StartTracked(void (*routine)(void*), void* argument) {
  std::uintptr_t thread = StartThread(routine, argument);
  Lock lock(g_threadsMutex);
  g_threads.push_back(thread);
}

}  // namespace

NTSTATUS RequestDevicePower(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE callback,
                            PVOID context, bool onCallerThread) {
  auto* work = new PowerWork{pdo, minor, state, callback, context};
  {
    Lock lock(g_queueMutex);
    PowerQueue& queue = g_queues[pdo];
    if (queue.active || !queue.waiting.empty() || !onCallerThread) {
      queue.waiting.push_back(work);
      if (!queue.active) ReleaseLocked(queue);
      return STATUS_PENDING;
    }
    queue.active = kSending;
  }
  SendPowerWork(work);
  return STATUS_PENDING;
}

void PowerIrpStarted(PIRP irp) {
  Lock lock(g_queueMutex);
  for (auto& entry : g_queues) {
    if (entry.second.active == irp) ReleaseLocked(entry.second);
  }
}

void JoinPowerThreads() {
  for (;;) {
    std::vector<std::uintptr_t> threads;
    {
      Lock lock(g_threadsMutex);
      threads.swap(g_threads);
    }
    if (threads.empty()) break;
    for (std::uintptr_t thread : threads) JoinThread(thread);
  }
  Lock lock(g_queueMutex);
  g_queues.clear();
}

bool Pending::Done() {
  Lock lock(mutex_);
  return done_;
}

bool Pending::Wait(std::uint32_t harnessMs) {
  std::uint32_t start = Clock().Now();
  Lock lock(mutex_);
  while (!done_) {
    // The unsigned difference stays right when the counter wraps. As done_ is tested first, a
    // limit of 0 still returns true for a finished request.
    if (Clock().Now() - start >= harnessMs) return false;
    changed_.WaitFor(mutex_, 10);
  }
  return true;
}

namespace {

struct PowerCall {
  Harness* harness;
  Device* device;
  UCHAR minor;
  POWER_STATE_TYPE type;
  POWER_STATE state;
  PendingPtr pending;
};

}  // namespace

PendingPtr Harness::PowerAsync(Device* device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state) {
  // The current device is picked on the calling thread, so a later change of it does not redirect
  // the request.
  if (!device) device = Current();
  auto pending = std::make_shared<Pending>();
  auto* call = new PowerCall{this, device, minor, type, state, pending};
  StartTracked(
      [](void* argument) {
        auto* call = static_cast<PowerCall*>(argument);
        NTSTATUS status = call->harness->SendPower(call->device, call->minor, call->type, call->state);
        Lock lock(call->pending->mutex_);
        // The status is stored before done_ and under the same lock, so a waiter that sees done_
        // also sees the final status.
        call->pending->status = status;
        call->pending->done_ = true;
        call->pending->changed_.NotifyAll();
        delete call;
      },
      call);
  return pending;
}

PendingPtr Harness::SetSystemPower(SYSTEM_POWER_STATE state, Device* device) {
  POWER_STATE power;
  power.SystemState = state;
  return PowerAsync(device, IRP_MN_SET_POWER, SystemPowerState, power);
}

PendingPtr Harness::SetDevicePower(DEVICE_POWER_STATE state, Device* device) {
  POWER_STATE power;
  power.DeviceState = state;
  return PowerAsync(device, IRP_MN_SET_POWER, DevicePowerState, power);
}

PendingPtr Harness::WaitWake(Device* device) {
  POWER_STATE power;
  power.SystemState = PowerSystemSleeping3;
  return PowerAsync(device, IRP_MN_WAIT_WAKE, SystemPowerState, power);
}

void Harness::IdleSeconds(int seconds) {
  for (int second = 0; second < seconds && idleRegistered_; ++second) {
    if (idleCounter_ == 0) idleRequested_ = false;  // the driver was busy meanwhile
    if (++idleCounter_ < IdleTime() || idleRequested_) continue;
    idleRequested_ = true;
    Device* device = Current();
    POWER_STATE state;
    state.DeviceState = IdleState();
    if (device && !device->removed) RequestDevicePower(device->pdo, IRP_MN_SET_POWER, state, nullptr, nullptr, false);
  }
}

}  // namespace kh
