// The I/O manager: device and driver objects, requests with their stack locations, calls
// down, completion with its routines, cancel, buffered and direct I/O for user requests,
// and the device interfaces.
#include <cstring>
#include <map>

#include "kernel-harness/kernel_harness.h"
#include "kernel-harness/kh_internals.h"

namespace kh {

namespace {

// A request is one zeroed block with a record beside it in the shared Io state. Submit or one of
// the request builders makes it, Kh_IofCallDriver moves it one stack location down and calls that
// device's dispatch routine, and Kh_IofCompleteRequest walks it back up through the completion
// routines to FinalCompletion, which acts by IrpKind. A mutex guards the records and is let go
// before driver code is called, because that code calls back in here. Broken rules are reported
// through Fault. Request memory stays allocated until TakeIoProblems, so a stale pointer can still
// be looked up.
enum class IrpKind { User, Driver, Threaded };

// What the harness knows of a request beyond the IRP itself. The record outlives completion and
// freeing, which is how a second use of the same request is recognised.
struct IrpRecord {
  IrpKind kind;
  // Cleared once by FinalCompletion or Kh_IoFreeIrp; a record still live in TakeIoProblems counts
  // as a leak.
  bool live = true;
  bool completing = false;     // final completion reached
  Operation* operation = nullptr;
  void* userOutput = nullptr;  // buffered control codes: where the output goes back
  ULONG outputLength = 0;
  bool buffered = false;
  // A count of Kh_PoStartNextPowerIrp calls; PowerStarted only asks whether it is above zero.
  int powerStarts = 0;
};

struct Io {
  Mutex mutex;
  // Notified when an operation completes and when its dispatch routine has returned, since
  // Operation::Wait needs both.
  Condition changed;
  std::map<PIRP, IrpRecord> irps;
  std::vector<std::uint8_t*> memory;  // every request and object, kept until Reset
  // Maps an attached device to the one directly beneath it. Having an entry here is what "still
  // attached" means to Kh_IoDeleteDevice.
  std::map<PDEVICE_OBJECT, PDEVICE_OBJECT> lowerOf;
  std::map<std::wstring, Interface> interfaces;
  std::vector<PDEVICE_OBJECT> deleted;
};

Io& TheIo() {
  static Io io;
  return io;
}

// Takes the mutex itself, so NewIrp calls it before locking. As no block is released before
// TakeIoProblems, an address cannot be reused by a later request or device in the meantime.
void* KeepMemory(std::size_t bytes) {
  std::uint8_t* block = new std::uint8_t[bytes];
  std::memset(block, 0, bytes);
  Lock lock(TheIo().mutex);
  TheIo().memory.push_back(block);
  return block;
}

// The stack locations follow the IRP in the same block, and the request starts one past the last
// of them. With a stack size of 3, CurrentLocation is 4 and the first call down moves it to 3.
PIRP NewIrp(CCHAR stackSize, IrpKind kind) {
  USHORT size = IoSizeOfIrp(stackSize);
  PIRP irp = static_cast<PIRP>(KeepMemory(size));
  irp->Type = IO_TYPE_IRP;
  irp->Size = size;
  irp->StackCount = stackSize;
  irp->CurrentLocation = CCHAR(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->IoStatus.Status = STATUS_SUCCESS;
  Lock lock(TheIo().mutex);
  IrpRecord record;
  record.kind = kind;
  TheIo().irps[irp] = record;
  return irp;
}

// The caller must hold the mutex. The pointer stays good while other requests are added, because
// std::map does not move its nodes, but not past the clearing in TakeIoProblems.
IrpRecord* RecordOf(PIRP irp) {
  auto found = TheIo().irps.find(irp);
  return found == TheIo().irps.end() ? nullptr : &found->second;
}

// Decides whether the routine in this location wants the outcome. A cancelled request with the
// cancel bit set is enough whatever the status; otherwise the status picks the success or the
// error bit, so a routine set for errors only is skipped on success.
bool Invokes(PIO_STACK_LOCATION stack, PIRP irp) {
  if (!stack->CompletionRoutine) return false;
  if (irp->Cancel && (stack->Control & SL_INVOKE_ON_CANCEL)) return true;
  if (NT_SUCCESS(irp->IoStatus.Status)) return stack->Control & SL_INVOKE_ON_SUCCESS;
  return stack->Control & SL_INVOKE_ON_ERROR;
}

// Describes the caller's buffer in page terms. With 4096-byte pages, 0x20 bytes at 0x12FF0 span
// two pages, with StartVa 0x12000 and ByteOffset 0xFF0.
PMDL BuildMdl(void* buffer, ULONG length) {
  ULONG_PTR start = ULONG_PTR(buffer);
  ULONG pages = ADDRESS_AND_SIZE_TO_SPAN_PAGES(buffer, length);
  PMDL mdl = static_cast<PMDL>(KeepMemory(sizeof(MDL) + pages * sizeof(PFN_NUMBER)));
  mdl->Size = CSHORT(sizeof(MDL) + pages * sizeof(PFN_NUMBER));
  // Claiming the buffer is already mapped lets the driver take MappedSystemVa directly. That is
  // the caller's own address, as driver and caller share one address space here; the page numbers
  // behind the MDL stay zero.
  mdl->MdlFlags = MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
  mdl->StartVa = reinterpret_cast<PVOID>(start & ~ULONG_PTR(PAGE_SIZE - 1));
  mdl->ByteOffset = ULONG(start & (PAGE_SIZE - 1));
  mdl->ByteCount = length;
  mdl->MappedSystemVa = buffer;
  return mdl;
}

// Returns the constant rather than reading the status back, since the request is no longer this
// routine's after completion. The two must agree or CheckRules faults.
NTSTATUS NTAPI InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

// The last step of a completion, after every stack location: the originator's part.
void FinalCompletion(PIRP irp) {
  Io& io = TheIo();
  IrpRecord record;
  {
    Lock lock(io.mutex);
    IrpRecord* found = RecordOf(irp);
    if (!found) return;
    found->completing = true;
    // A copy, so that the work below can go on without the mutex.
    record = *found;
  }
  if (irp->CancelRoutine) Fault("a request completed with its cancel routine still set");
  switch (record.kind) {
    // A driver's own request has no originator above it. Its completion routine must stop the walk
    // with STATUS_MORE_PROCESSING_REQUIRED, after which the driver frees it.
    case IrpKind::Driver: {
      Fault("a request the driver allocated was completed past its top location");
      Lock lock(io.mutex);
      RecordOf(irp)->live = false;  // reported once
      return;
    }
    case IrpKind::Threaded:
      *irp->UserIosb = irp->IoStatus;
      {
        Lock lock(io.mutex);
        RecordOf(irp)->live = false;
      }
      // Signalled last: the waiter may go on at once and give up the event and status block, so
      // the status must already be written and neither may be touched afterwards.
      SignalEvent(irp->UserEvent);
      return;
    case IrpKind::User:
      break;
  }
  if (record.buffered) {
    // Information counts the bytes to hand back. A driver that reports 16 for an output of 8 is
    // faulted and nothing is copied, as the copy would overrun the caller's buffer.
    if (irp->IoStatus.Information > record.outputLength) {
      Fault("control code 0x%lx completed with %lu bytes for an output of %lu",
            (unsigned long)record.operation->code, (unsigned long)irp->IoStatus.Information,
            (unsigned long)record.outputLength);
    } else if (!NT_ERROR(irp->IoStatus.Status) && irp->IoStatus.Information) {
      // The test is NT_ERROR and not a failed NT_SUCCESS, so a warning such as
      // STATUS_BUFFER_OVERFLOW still delivers its partial data.
      std::memcpy(record.userOutput, irp->AssociatedIrp.SystemBuffer, irp->IoStatus.Information);
    }
    if (irp->AssociatedIrp.SystemBuffer) FreePool(irp->AssociatedIrp.SystemBuffer);
  }
  Operation* operation = record.operation;
  Lock lock(io.mutex);
  RecordOf(irp)->live = false;
  operation->status = irp->IoStatus.Status;
  operation->information = irp->IoStatus.Information;
  // By now this holds the pending mark of the topmost stack location, the one that belongs to the
  // dispatch routine whose return value CheckRules compares.
  operation->pendingReturned_ = irp->PendingReturned;
  operation->completed_ = true;
  io.changed.NotifyAll();
}

// ---- Operations from user mode ----

bool Operation::Done() {
  Lock lock(TheIo().mutex);
  return completed_;
}

// Completion alone is not enough: it can happen inside the dispatch routine or on another thread
// before Submit has stored the returned status. Returns false on timeout and leaves the operation
// as it was, so it can be waited for again.
bool Operation::Wait(std::uint32_t harnessMs) {
  Io& io = TheIo();
  std::uint32_t start = Clock().Now();
  Lock lock(io.mutex);
  while (!(completed_ && dispatched_)) {
    if (Clock().Now() - start >= harnessMs) return false;
    // Sleeps in short slices so that the harness clock is read again even if nothing notifies.
    io.changed.WaitFor(io.mutex, 10);
  }
  if (!checked_) CheckRules();
  return true;
}

// The request may complete just after the check. Its memory is still there, and with no cancel
// routine left Kh_IoCancelIrp only sets the flag.
void Operation::Cancel() {
  if (Done()) return;
  Kh_IoCancelIrp(irp_);
}

// Runs once per operation, from Wait, when both the return value and the completion are known.
// STATUS_PENDING and the pending mark must come together, and any other return value must equal
// the completion status.
void Operation::CheckRules() {
  checked_ = true;
  if (returned == STATUS_PENDING && !pendingReturned_) {
    Fault("a dispatch routine returned STATUS_PENDING without marking the request pending");
  }
  if (returned != STATUS_PENDING && pendingReturned_) {
    Fault("a dispatch routine marked the request pending but returned 0x%08lx", (unsigned long)returned);
  }
  if (returned != STATUS_PENDING && returned != status) {
    Fault("a dispatch routine returned 0x%08lx but completed its request with 0x%08lx", (unsigned long)returned,
          (unsigned long)status);
  }
}

// Builds a user request, sends it on the calling thread and returns the operation whether or not
// it has completed. The device given fixes the number of stack locations, so it should be the top
// of its stack for each driver below to have one.
OperationPtr Submit(PFILE_OBJECT file, PDEVICE_OBJECT device, UCHAR major, const Request& request) {
  Io& io = TheIo();
  auto operation = std::make_shared<Operation>();
  operation->code = request.code;
  PIRP irp = NewIrp(device->StackSize, IrpKind::User);
  operation->irp_ = irp;
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = file;
  // The request still sits above its first location, so the next one is filled in;
  // Kh_IofCallDriver then makes it current.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->FileObject = file;
  {
    Lock lock(io.mutex);
    IrpRecord* record = RecordOf(irp);
    record->operation = operation.get();
    if (major == IRP_MJ_DEVICE_CONTROL) {
      // The larger of the two lengths, because input and output share the buffer: 4 bytes in and
      // 64 out need 64. When both are zero there is no buffer, and FinalCompletion has none to
      // free.
      ULONG size = request.inLength > request.outLength ? request.inLength : request.outLength;
      record->buffered = true;
      record->userOutput = request.out;
      record->outputLength = request.outLength;
      stack->Parameters.DeviceIoControl.IoControlCode = request.code;
      stack->Parameters.DeviceIoControl.InputBufferLength = request.inLength;
      stack->Parameters.DeviceIoControl.OutputBufferLength = request.outLength;
      irp->UserBuffer = request.out;
      irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER | (request.outLength ? IRP_INPUT_OPERATION : 0);
      if (size) {
        // One system buffer for both ways, as uninitialised pool holds it, then the input.
        irp->AssociatedIrp.SystemBuffer = AllocatePool(size, PoolTag("IoSB"));
        if (request.inLength) std::memcpy(irp->AssociatedIrp.SystemBuffer, request.in, request.inLength);
      }
    }
  }
  if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    if (!(device->Flags & DO_DIRECT_IO)) Fault("reads and writes reach a device without DO_DIRECT_IO");
    // Serves writes as well, as the Read and Write parameters have the same layout. A zero-length
    // transfer goes down without an MDL, so the driver must look at the length first.
    stack->Parameters.Read.Length = request.length;
    if (request.length) irp->MdlAddress = BuildMdl(request.buffer, request.length);
  }
  if (CurrentIrql() != PASSIVE_LEVEL) Fault("user request sent at IRQL %u", CurrentIrql());
  NTSTATUS returned = Kh_IofCallDriver(device, irp);
  if (CurrentIrql() != PASSIVE_LEVEL) {
    Fault("a dispatch routine returned at IRQL %u", CurrentIrql());
    // Puts the thread back to passive level after the fault, so the leaked IRQL does not upset the
    // requests that follow.
    LowerIrql(PASSIVE_LEVEL);
  }
  Lock lock(io.mutex);
  operation->returned = returned;
  operation->dispatched_ = true;
  // Any status but STATUS_PENDING says the request is finished, so completion must already have
  // been recorded by now.
  if (returned != STATUS_PENDING && !operation->completed_) {
    Fault("a dispatch routine returned 0x%08lx without completing its request", (unsigned long)returned);
  }
  io.changed.NotifyAll();
  return operation;
}

// ---- Objects ----

PDRIVER_OBJECT NewDriverObject(PDRIVER_DISPATCH everyEntry) {
  auto* driver = static_cast<PDRIVER_OBJECT>(KeepMemory(sizeof(DRIVER_OBJECT) + sizeof(DRIVER_EXTENSION)));
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  driver->DriverExtension = reinterpret_cast<PDRIVER_EXTENSION>(driver + 1);
  driver->DriverExtension->DriverObject = driver;
  for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) driver->MajorFunction[i] = everyEntry ? everyEntry : InvalidDeviceRequest;
  return driver;
}

PDRIVER_DISPATCH DefaultDispatch() { return InvalidDeviceRequest; }

// One block holds the device object, the driver's extension and the DEVOBJ_EXTENSION, in that
// order. Size covers only the first two: with an extension of 100 bytes it is
// sizeof(DEVICE_OBJECT) + 100, which is also the offset of the third.
PDEVICE_OBJECT NewDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type, ULONG characteristics) {
  std::size_t size = sizeof(DEVICE_OBJECT) + extensionSize + sizeof(DEVOBJ_EXTENSION);
  auto* device = static_cast<PDEVICE_OBJECT>(KeepMemory(size));
  device->Type = IO_TYPE_DEVICE;
  device->Size = USHORT(sizeof(DEVICE_OBJECT) + extensionSize);
  device->DriverObject = driver;
  device->DeviceExtension = extensionSize ? device + 1 : nullptr;
  device->DeviceObjectExtension =
      reinterpret_cast<PDEVOBJ_EXTENSION>(reinterpret_cast<std::uint8_t*>(device + 1) + extensionSize);
  device->DeviceType = type;
  device->Characteristics = characteristics;
  device->Flags = DO_DEVICE_INITIALIZING;
  device->StackSize = 1;
  // New devices go to the head of the driver's list, from which Kh_IoDeleteDevice unlinks them.
  device->NextDevice = driver->DeviceObject;
  driver->DeviceObject = device;
  return device;
}

// The name is stored behind the file object, and the spare WCHAR, already zero, ends it. For a
// two-character name Length is 4 and MaximumLength 6.
PFILE_OBJECT NewFileObject(PDEVICE_OBJECT device, const std::wstring& name) {
  std::size_t bytes = name.size() * sizeof(WCHAR);
  auto* file = static_cast<PFILE_OBJECT>(KeepMemory(sizeof(FILE_OBJECT) + bytes + sizeof(WCHAR)));
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  file->DeviceObject = device;
  file->FileName.Buffer = reinterpret_cast<PWCH>(file + 1);
  std::memcpy(file->FileName.Buffer, name.c_str(), bytes);
  file->FileName.Length = USHORT(bytes);
  file->FileName.MaximumLength = USHORT(bytes + sizeof(WCHAR));
  return file;
}

bool PowerStarted(PIRP irp) {
  Lock lock(TheIo().mutex);
  IrpRecord* record = RecordOf(irp);
  return record && record->powerStarts > 0;
}

bool DeviceDeleted(PDEVICE_OBJECT device) {
  Lock lock(TheIo().mutex);
  for (PDEVICE_OBJECT gone : TheIo().deleted) {
    if (gone == device) return true;
  }
  return false;
}

// Takes no lock; Kh_IoSetDeviceInterfaceState calls it with the mutex held.
Interface* FindInterface(const std::wstring& link) {
  auto found = TheIo().interfaces.find(link);
  return found == TheIo().interfaces.end() ? nullptr : &found->second;
}

std::map<std::wstring, Interface>& Interfaces() { return TheIo().interfaces; }

PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
  while (device->AttachedDevice) device = device->AttachedDevice;
  return device;
}

// Reports what is left over, then empties everything. Every request, device, driver and file
// object from KeepMemory is gone afterwards, so no driver code may still be using one.
std::vector<std::string> TakeIoProblems() {
  Io& io = TheIo();
  std::vector<std::string> problems;
  Lock lock(io.mutex);
  for (auto& entry : io.irps) {
    if (!entry.second.live) continue;
    const char* kind = entry.second.kind == IrpKind::User ? "a user request" :
                       entry.second.kind == IrpKind::Driver ? "a request the driver allocated" :
                       "a request the driver built";
    problems.push_back(std::string(kind) + " was left outstanding (never completed or freed)");
  }
  for (auto& entry : io.interfaces) {
    if (entry.second.enabled) problems.push_back("a device interface is still enabled");
  }
  io.irps.clear();
  io.lowerOf.clear();
  io.interfaces.clear();
  io.deleted.clear();
  for (std::uint8_t* block : io.memory) delete[] block;
  io.memory.clear();
  return problems;
}

}  // namespace kh

using namespace kh;

extern "C" {

NTSTATUS FASTCALL Kh_IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  {
    Lock lock(TheIo().mutex);
    IrpRecord* record = RecordOf(irp);
    if (!record || !record->live) {
      Fault("IoCallDriver with a request that does not exist or was freed");
      return STATUS_INVALID_PARAMETER;
    }
  }
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("IoCallDriver at IRQL %u", CurrentIrql());
  if (DeviceDeleted(device)) Fault("IoCallDriver to a deleted device object");
  // A request with two locations starts at 3 and can go down twice, to 2 and then 1; a third call
  // ends here, without reaching a driver or completing the request.
  if (irp->CurrentLocation <= 1) {
    Fault("IoCallDriver with no stack location left");
    irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  // Recorded for later: completion hands it to the completion routine as the device, and
  // Kh_IoCancelIrp passes it to the cancel routine.
  stack->DeviceObject = device;
  KIRQL before = CurrentIrql();
  NTSTATUS status = device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
  if (CurrentIrql() != before) {
    // The request may be long complete here, but its stack location can still be read because the
    // block is kept.
    Fault("a dispatch routine (major %u) returned at IRQL %u, called at %u", stack->MajorFunction, CurrentIrql(),
          before);
  }
  return status;
}

VOID FASTCALL Kh_IofCompleteRequest(PIRP irp, CCHAR) {
  {
    Lock lock(TheIo().mutex);
    IrpRecord* record = RecordOf(irp);
    if (!record || !record->live || record->completing) {
      Fault("IoCompleteRequest of a request already completed or freed");
      return;
    }
  }
  // A finished walk leaves CurrentLocation at StackCount + 2, so this catches a second completion.
  // StackCount + 1 is allowed, being where a top-level completion routine leaves a request it
  // keeps.
  if (irp->CurrentLocation > irp->StackCount + 1) {
    Fault("IoCompleteRequest of a request already completed (multiple completion)");
    return;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) Fault("a request completed with the status STATUS_PENDING");
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("IoCompleteRequest at IRQL %u", CurrentIrql());
  PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
  // The stack pointer trails one location behind the IRP's, since a driver stores its completion
  // routine in the location below its own. With two locations completed from 1, the walk checks
  // location 1 with the IRP at 2, then location 2 with the IRP at 3, and ends at 4.
  for (; irp->CurrentLocation <= irp->StackCount + 1;
       ++stack, ++irp->CurrentLocation, ++irp->Tail.Overlay.CurrentStackLocation) {
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
    if (Invokes(stack, irp)) {
      PDEVICE_OBJECT upper =
          irp->CurrentLocation == irp->StackCount + 1 ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
      PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
      PVOID context = stack->Context;
      KIRQL before = CurrentIrql();
      NTSTATUS result = routine(upper, irp, context);
      if (CurrentIrql() != before) Fault("a completion routine returned at IRQL %u, called at %u", CurrentIrql(), before);
      // The routine may already have freed or resent the request, so nothing of it is touched
      // after this result.
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;  // the request is its owner's again
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // Carries the pending mark up to the next location when no routine ran. A completion routine
      // that does run has to do this itself.
      IoMarkIrpPending(irp);
    }
  }
  FinalCompletion(irp);
}

PIRP NTAPI Kh_IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("IoAllocateIrp at IRQL %u", CurrentIrql());
  return NewIrp(stackSize, IrpKind::Driver);
}

// Only marks the record, so a later use is still noticed. The request must sit above its top
// location, either never sent or stopped by a completion routine at the top.
VOID NTAPI Kh_IoFreeIrp(PIRP irp) {
  Lock lock(TheIo().mutex);
  IrpRecord* record = RecordOf(irp);
  if (!record || !record->live) {
    Fault("IoFreeIrp of a request that does not exist or was freed");
    return;
  }
  if (record->kind != IrpKind::Driver) Fault("IoFreeIrp of a request the driver did not allocate");
  if (irp->CurrentLocation != irp->StackCount + 1) Fault("IoFreeIrp of a request still with a driver");
  record->live = false;
}

// The driver does not free this request: FinalCompletion retires it, writes the status block and
// sets the event. Both must therefore last until the event is signalled.
PIRP NTAPI Kh_IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG inLength, PVOID out,
                                            ULONG outLength, BOOLEAN internal, PKEVENT event,
                                            PIO_STATUS_BLOCK ioStatus) {
  if (CurrentIrql() != PASSIVE_LEVEL) Fault("IoBuildDeviceIoControlRequest at IRQL %u", CurrentIrql());
  if (!event || !ioStatus) Fault("IoBuildDeviceIoControlRequest without an event or a status block");
  if (in || out || inLength || outLength) Fault("the harness builds internal requests without buffers only");
  PIRP irp = NewIrp(device->StackSize, IrpKind::Threaded);
  irp->UserEvent = event;
  irp->UserIosb = ioStatus;
  irp->RequestorMode = KernelMode;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = code;
  return irp;
}

BOOLEAN NTAPI Kh_IoCancelIrp(PIRP irp) {
  KIRQL irql;
  AcquireCancelLock(&irql);
  // Set before the routine is taken, so a driver that installs one too late can still see the
  // flag. The exchange gives the routine to one side only, either this call or a driver clearing
  // it.
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    ReleaseCancelLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  // Called with the cancel lock held; the routine must release it with CancelIrql, which is why it
  // is not released here.
  routine(irp->Tail.Overlay.CurrentStackLocation->DeviceObject, irp);
  return TRUE;
}

NTSTATUS NTAPI Kh_IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING, DEVICE_TYPE type,
                                 ULONG characteristics, BOOLEAN, PDEVICE_OBJECT* device) {
  // A scripted failure returns before a device is made and leaves the caller's pointer unwritten.
  NTSTATUS failure = NextCreateDeviceStatus();
  if (!NT_SUCCESS(failure)) return failure;
  *device = NewDeviceObject(driver, extensionSize, type, characteristics);
  return STATUS_SUCCESS;
}

VOID NTAPI Kh_IoDeleteDevice(PDEVICE_OBJECT device) {
  Io& io = TheIo();
  Lock lock(io.mutex);
  if (io.lowerOf.count(device)) Fault("IoDeleteDevice of a device object still attached to a stack");
  if (device->AttachedDevice) Fault("IoDeleteDevice of a device object with one attached above it");
  io.deleted.push_back(device);
  // Walks the links rather than the devices, so the head of the list needs no special case:
  // removing B from A, B, C makes A point to C.
  PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
  while (*link && *link != device) link = &(*link)->NextDevice;
  if (*link) *link = device->NextDevice;
}

// Attaches above the current top, which may not be the target, and returns the device that
// requests must be passed down to. On a top with StackSize 2 the source gets 3, one location more
// for itself. A scripted failure returns null and changes nothing.
PDEVICE_OBJECT NTAPI Kh_IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  if (AttachFails()) return nullptr;
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->StackSize = CCHAR(top->StackSize + 1);
  source->AlignmentRequirement = top->AlignmentRequirement;
  Lock lock(TheIo().mutex);
  TheIo().lowerOf[source] = top;
  return top;
}

VOID NTAPI Kh_IoInvalidateDeviceState(PDEVICE_OBJECT pdo) {
  SimBus* bus = BusOf(pdo);
  if (!bus) {
    Fault("IoInvalidateDeviceState for a device object that is no physical device object");
    return;
  }
  Harness::Get().InvalidateStateLater(bus);
}

// Takes the lower device, the one Kh_IoAttachDeviceToDeviceStack returned, and must come before
// the upper one is deleted.
VOID NTAPI Kh_IoDetachDevice(PDEVICE_OBJECT target) {
  Io& io = TheIo();
  Lock lock(io.mutex);
  PDEVICE_OBJECT above = target->AttachedDevice;
  if (!above) {
    Fault("IoDetachDevice of a device object with nothing attached");
    return;
  }
  io.lowerOf.erase(above);
  target->AttachedDevice = nullptr;
}

NTSTATUS NTAPI Kh_IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, CONST GUID* guid, PUNICODE_STRING reference,
                                            PUNICODE_STRING link) {
  static const GUID expected = ZQ_CLASS_I82930_BULK_INITIALIZER;
  if (std::memcmp(guid, &expected, sizeof expected) != 0) Fault("an interface of another class was registered");
  if (reference) Fault("an interface registered with a reference string");
  SimBus* bus = BusOf(pdo);
  if (!bus) {
    Fault("IoRegisterDeviceInterface for a device object that is no physical device object");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  if (!NT_SUCCESS(bus->Config().registerInterfaceStatus)) return bus->Config().registerInterfaceStatus;
  std::wstring name = InterfaceLinkFor(pdo, bus->Config().linkNameChars);
  USHORT bytes = USHORT(name.size() * sizeof(WCHAR));
  // The name is copied to pool with its terminator, and the caller owns it until
  // Kh_RtlFreeUnicodeString. On the failure paths above, link is left unwritten.
  link->Buffer = static_cast<PWCH>(AllocatePool(bytes + sizeof(WCHAR), PoolTag("IoRg")));
  std::memcpy(link->Buffer, name.c_str(), bytes + sizeof(WCHAR));
  link->Length = bytes;
  link->MaximumLength = USHORT(bytes + sizeof(WCHAR));
  Lock lock(TheIo().mutex);
  // Registering the same name again finds the existing entry and keeps its enabled state.
  Interface& entry = TheIo().interfaces[name];
  entry.pdo = pdo;
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI Kh_IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable) {
  // Length is in bytes, so it is halved into characters; the terminator is not needed.
  std::wstring name(link->Buffer, link->Length / sizeof(WCHAR));
  Lock lock(TheIo().mutex);
  Interface* entry = FindInterface(name);
  if (!entry) {
    Fault("IoSetDeviceInterfaceState of a link name never registered");
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (enable && !NT_SUCCESS(BusOf(entry->pdo)->Config().enableInterfaceStatus)) {
    return BusOf(entry->pdo)->Config().enableInterfaceStatus;
  }
  // Repeating a state is told apart by direction: enabling twice gives STATUS_OBJECT_NAME_EXISTS,
  // which passes NT_SUCCESS, while disabling twice gives an error.
  if (bool(enable) == entry->enabled) return enable ? STATUS_OBJECT_NAME_EXISTS : STATUS_OBJECT_NAME_NOT_FOUND;
  entry->enabled = enable;
  return STATUS_SUCCESS;
}

// Points at the source without copying it, so the source must outlive the string. "abc" gives
// Length 6 and MaximumLength 8; a null source gives zero for both.
VOID NTAPI Kh_RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source) {
  std::size_t length = source ? std::wcslen(source) : 0;
  string->Buffer = const_cast<PWSTR>(source);
  string->Length = USHORT(length * sizeof(WCHAR));
  string->MaximumLength = USHORT(source ? string->Length + sizeof(WCHAR) : 0);
}

// Clearing the fields means a second call on the same string frees nothing.
VOID NTAPI Kh_RtlFreeUnicodeString(PUNICODE_STRING string) {
  if (string->Buffer) FreePool(string->Buffer);
  string->Buffer = nullptr;
  string->Length = string->MaximumLength = 0;
}

NTSTATUS NTAPI Kh_PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  // Looks at the next location, as the request has not yet been moved down to the driver that will
  // receive it.
  if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER) Fault("PoCallDriver with a request that is no power request");
  return Kh_IofCallDriver(device, irp);
}

VOID NTAPI Kh_PoStartNextPowerIrp(PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER) Fault("PoStartNextPowerIrp for a request that is no power request");
  {
    Lock lock(TheIo().mutex);
    // Counted before PowerIrpStarted runs, because that may let the device's next power request
    // go.
    if (IrpRecord* record = RecordOf(irp)) ++record->powerStarts;
  }
  PowerIrpStarted(irp);
}

NTSTATUS NTAPI Kh_PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                                    PREQUEST_POWER_COMPLETE callback, PVOID context, PIRP* irp) {
  if (CurrentIrql() > DISPATCH_LEVEL) Fault("PoRequestPowerIrp at IRQL %u", CurrentIrql());
  if (irp) *irp = nullptr;
  SimBus* bus = BusOf(device);
  if (!bus) {
    Fault("PoRequestPowerIrp for a device object that is no physical device object");
    return STATUS_INVALID_PARAMETER;
  }
  // STATUS_PENDING in the configuration means go ahead; any other value is returned at once, with
  // no request sent and the callback not called.
  if (bus->Config().powerRequestStatus != STATUS_PENDING) return bus->Config().powerRequestStatus;
  return RequestDevicePower(device, minor, state, callback, context, CurrentIrql() == PASSIVE_LEVEL);
}

PULONG NTAPI Kh_PoRegisterDeviceForIdleDetection(PDEVICE_OBJECT, ULONG conservation, ULONG performance,
                                                 DEVICE_POWER_STATE state) {
  return RegisterIdle(conservation, performance, state);
}

}  // extern "C"
