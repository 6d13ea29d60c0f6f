// The harness's own checks, each shown to catch the fault it is there for: a driver's misdeed
// is done by hand and the fault it must record is looked for.
#include <cstring>

#include "driver/tests/scenario.h"
#include "kernel-harness/kh_internals.h"

using namespace scenario;

namespace {

// True when a fault containing the text was recorded; takes every fault recorded so far.
bool Caught(const char* text) {
  for (const std::string& fault : kh::TakeFaults()) {
    if (fault.find(text) != std::string::npos) return true;
  }
  return false;
}

bool PoolReports(const char* text) {
  for (const std::string& problem : kh::TakePoolProblems()) {
    if (problem.find(text) != std::string::npos) return true;
  }
  return false;
}

PUCHAR DriverBlock(SIZE_T bytes) { return static_cast<PUCHAR>(Kh_ExAllocatePoolWithTag(NonPagedPool, bytes, kh::kDriverTag)); }

NTSTATUS g_misdeed = STATUS_SUCCESS;  // which wrong answer the dispatch routine below gives

NTSTATUS NTAPI MisbehavingDispatch(PDEVICE_OBJECT, PIRP irp) {
  switch (g_misdeed) {
    case 1:  // completes, then says pending without having marked the request
      irp->IoStatus.Status = STATUS_SUCCESS;
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_PENDING;
    case 2:  // returns another status than it completed with
      irp->IoStatus.Status = STATUS_UNSUCCESSFUL;
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    case 3:  // completes twice
      irp->IoStatus.Status = STATUS_SUCCESS;
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
    default:  // returns at DISPATCH_LEVEL
      kh::RaiseIrql(DISPATCH_LEVEL);
      irp->IoStatus.Status = STATUS_SUCCESS;
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      return STATUS_SUCCESS;
  }
}

}  // namespace

SCENARIO(checks, pool_faults) {
  PUCHAR twice = DriverBlock(8);
  Kh_ExFreePool(twice);
  Kh_ExFreePool(twice);
  CHECK(Caught("twice"));
  PUCHAR overrun = DriverBlock(8);
  overrun[8] = 0;
  Kh_ExFreePool(overrun);
  CHECK(Caught("outside its bounds"));
  Kh_ExFreePool(DriverBlock(4) + 1);
  CHECK(Caught("no pool block"));
  Kh_ExFreePool(Kh_ExAllocatePoolWithTag(NonPagedPool, 4, kh::PoolTag("abcd")));
  CHECK(Caught("pool tag"));
  PUCHAR late = DriverBlock(8);
  std::memset(late, 0, 8);  // a fresh block holds the uninitialised pattern until written
  Kh_ExFreePool(late);
  late[3] = 1;
  DriverBlock(16);
  CHECK(PoolReports("after its release"));
  DriverBlock(16);
  CHECK(PoolReports("leaked"));
}

SCENARIO(checks, irql_and_spin_lock_faults) {
  KSPIN_LOCK lock;
  Kh_KeInitializeSpinLock(&lock);
  KIRQL old = Kh_KfAcquireSpinLock(&lock);
  Kh_KfAcquireSpinLock(&lock);
  CHECK(Caught("acquired again"));
  Kh_KfReleaseSpinLock(&lock, old);
  Kh_KfReleaseSpinLock(&lock, old);
  CHECK(Caught("does not hold it"));
  KEVENT event;
  Kh_KeInitializeEvent(&event, NotificationEvent, TRUE);
  kh::RaiseIrql(DISPATCH_LEVEL);
  Kh_KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  kh::LowerIrql(PASSIVE_LEVEL);
  CHECK(Caught("KeWaitForSingleObject at IRQL 2"));
}

SCENARIO(checks, request_faults) {
  kh::Device* device = Plug();
  PIRP noStack = Kh_IoAllocateIrp(0, FALSE);
  Kh_IofCallDriver(device->pdo, noStack);
  CHECK(Caught("no stack location left"));
  Kh_IoFreeIrp(noStack);
  PIRP orphan = Kh_IoAllocateIrp(1, FALSE);
  IoGetNextIrpStackLocation(orphan)->MajorFunction = IRP_MJ_SYSTEM_CONTROL;
  Kh_IofCallDriver(device->pdo, orphan);
  CHECK(Caught("completed past its top location"));
  // Misbehaving dispatch routines for a request the driver never serves.
  PDRIVER_DISPATCH flush = H().Driver()->MajorFunction[IRP_MJ_FLUSH_BUFFERS];
  H().Driver()->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = MisbehavingDispatch;
  kh::File* file = Open(L"");
  const struct {
    NTSTATUS misdeed;
    const char* fault;
  } cases[] = {{1, "without marking the request pending"},
               {2, "but completed its request with"},
               {3, "already completed"},
               {4, "returned at IRQL 2"}};
  for (const auto& test : cases) {
    Case(test.fault);
    g_misdeed = test.misdeed;
    kh::Submit(file->object, device->top, IRP_MJ_FLUSH_BUFFERS, kh::Request())->Wait();
    CHECK(Caught(test.fault));
    kh::LowerIrql(PASSIVE_LEVEL);
  }
  H().Driver()->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = flush;
  H().Close(file);
}

namespace {

NTSTATUS NTAPI KeepRequest(PDEVICE_OBJECT, PIRP, PVOID) { return STATUS_MORE_PROCESSING_REQUIRED; }

}  // namespace

// What the bus does with a transfer that a suspended or disconnected device cannot take: it
// refuses it at once and leaves its length as asked, as the real stack does for a transfer
// that never ran; one that reaches a suspended device is also recorded as the driver's fault.
SCENARIO(checks, transfers_a_suspended_or_gone_device_cannot_take) {
  const struct {
    const char* name;
    DEVICE_POWER_STATE power;
    bool connected;
    NTSTATUS status;
    const char* fault;
  } cases[] = {
      {"suspended in D2", PowerDeviceD2, true, STATUS_DEVICE_POWERED_OFF, "with the device in D2"},
      {"disconnected", PowerDeviceD0, false, STATUS_DEVICE_NOT_CONNECTED, nullptr},
  };
  for (const auto& test : cases) {
    Case(test.name);
    kh::Device* device = Plug();
    CHECK(H().SetDevicePower(test.power)->Wait());
    device->bus->SetConnected(test.connected);
    const ULONG urbSize = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
    PURB urb = reinterpret_cast<PURB>(DriverBlock(urbSize));
    PUCHAR data = DriverBlock(64);
    std::memset(urb, 0, urbSize);
    UsbBuildInterruptOrBulkTransferRequest(urb, USHORT(urbSize), Record(device)->InterfaceCopy->Pipes[0].PipeHandle, data,
                                           nullptr, 64, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    PIRP irp = Kh_IoAllocateIrp(device->pdo->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp, KeepRequest, nullptr, TRUE, TRUE, TRUE);
    CHECK_EQ(Kh_IofCallDriver(device->pdo, irp), test.status);
    CHECK_EQ(urb->UrbBulkOrInterruptTransfer.TransferBufferLength, 64);
    CHECK(test.fault ? Caught(test.fault) : kh::TakeFaults().empty());
    Kh_IoFreeIrp(irp);
    Kh_ExFreePool(data);
    Kh_ExFreePool(urb);
    device->bus->SetConnected(true);
    CHECK(H().SetDevicePower(PowerDeviceD0)->Wait());
    H().RemoveDevice(device);
  }
}
