/* Pipe handles, reads and writes as one bulk transfer each, and the pipe reset. */
#include "driver/bulkusb.h"

/* A pipe handle's FsContext holds its pipe number + 1, so that every use looks the pipe up
 * in the configuration of now; the control handle's is null. */
static PVOID PipeContext(ULONG number) { return (PVOID)(ULONG_PTR)(number + 1); }

static ULONG PipeCount(BulkUsbExtension *ext) { return ext->InterfaceCopy ? ext->InterfaceCopy->NumberOfPipes : 0; }

/* The decimal number at the end of a name such as "\PIPE01"; FALSE when it has none. The
 * first character is never taken as a digit. */
static BOOLEAN PipeNumberOfName(PUNICODE_STRING name, ULONG *number) {
  ULONG n = name->Length / sizeof(WCHAR);
  ULONG end = n;
  ULONG value = 0, weight = 1;
  while (end > 1 && (name->Buffer[end - 1] < L'0' || name->Buffer[end - 1] > L'9')) --end;
  if (end <= 1) return FALSE;
  while (end > 1 && name->Buffer[end - 1] >= L'0' && name->Buffer[end - 1] <= L'9') {
    value += (ULONG)(name->Buffer[end - 1] - L'0') * weight;
    weight *= 10;
    --end;
  }
  *number = value;
  return TRUE;
}

PUCHAR BulkUsb_PipeWithName(PDEVICE_OBJECT device, PUNICODE_STRING fileName) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  ULONG number;
  if (fileName->Length == 0 || !ext->BulkUsbPipeFlags) return NULL;
  if (!PipeNumberOfName(fileName, &number) || number >= PipeCount(ext)) return NULL;
  return &ext->BulkUsbPipeFlags[number];
}

PUSBD_PIPE_INFORMATION BulkUsb_HandlePipe(PDEVICE_OBJECT device, PFILE_OBJECT file) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  ULONG number;
  if (!file || !file->FsContext) return NULL;
  number = (ULONG)(ULONG_PTR)file->FsContext - 1;
  if (number >= PipeCount(ext)) return NULL;
  return &ext->InterfaceCopy->Pipes[number];
}

VOID BulkUsb_CarryPipeFlags(PDEVICE_OBJECT device, PUCHAR newFlags, ULONG newPipes) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  ULONG i;
  if (!ext->BulkUsbPipeFlags) return;
  for (i = 0; i < PipeCount(ext); ++i) {
    if (!ext->BulkUsbPipeFlags[i]) continue;
    if (i < newPipes) {
      newFlags[i] = 1;
    } else {
      --ext->OpenPipes; /* its handle now names no pipe: it counts as closed */
    }
  }
}

static NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

/* With the power lock held, so that a close's power-down is over before the open looks at
 * the power state. An open whose power-up ran out of time fails and counts nothing. */
static NTSTATUS OpenPipe(PDEVICE_OBJECT device, PFILE_OBJECT file, ULONG number) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  UCHAR wasOpen = ext->BulkUsbPipeFlags[number];
  ext->BulkUsbPipeFlags[number] = 1;
  ++ext->OpenPipes;
  if (BulkUsb_SelfSuspendOrActivate(device, FALSE) == STATUS_IO_TIMEOUT) {
    ext->BulkUsbPipeFlags[number] = wasOpen;
    --ext->OpenPipes;
    return STATUS_IO_TIMEOUT;
  }
  file->FsContext = PipeContext(number);
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI BulkUsb_Create(PDEVICE_OBJECT device, PIRP irp) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  NTSTATUS status;
  ULONG number;
  BulkUsb_IncrementIoCount(device);
  file->FsContext = NULL;
  if (!BulkUsb_CanAcceptIoRequests(device)) {
    status = STATUS_DELETE_PENDING;
  } else if (file->FileName.Length == 0) {
    status = STATUS_SUCCESS; /* the control handle */
  } else if (!ext->BulkUsbPipeFlags || !PipeNumberOfName(&file->FileName, &number)) {
    status = STATUS_INVALID_PARAMETER;
  } else if (number >= PipeCount(ext)) {
    status = STATUS_INSUFFICIENT_RESOURCES;
  } else if (!BulkUsb_TakePowerLock(device)) {
    status = STATUS_IO_TIMEOUT;
  } else {
    status = OpenPipe(device, file, number);
    BulkUsb_ReleasePowerLock(device);
  }
  irp->IoStatus.Information = 0;
  CompleteWith(irp, status);
  BulkUsb_DecrementIoCount(device);
  return status;
}

NTSTATUS NTAPI BulkUsb_Close(PDEVICE_OBJECT device, PIRP irp) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  /* Never refused: without the lock the pipe is still closed, only not powered down. */
  BOOLEAN locked;
  BulkUsb_IncrementIoCount(device);
  locked = BulkUsb_TakePowerLock(device);
  if (file && file->FsContext) {
    PUCHAR flag = BulkUsb_PipeWithName(device, &file->FileName);
    if (flag && *flag) {
      --ext->OpenPipes;
      *flag = 0;
    }
  }
  /* Everything on the device first: once the request is completed, the count is all that
   * keeps a following remove from freeing the record. */
  if (locked) {
    BulkUsb_SelfSuspendOrActivate(device, TRUE);
    BulkUsb_ReleasePowerLock(device);
  }
  irp->IoStatus.Information = 0;
  CompleteWith(irp, STATUS_SUCCESS);
  BulkUsb_DecrementIoCount(device);
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI BulkUsb_Read(PDEVICE_OBJECT device, PIRP irp) { return BulkUsb_StagedReadWrite(device, irp, TRUE); }

NTSTATUS NTAPI BulkUsb_Write(PDEVICE_OBJECT device, PIRP irp) { return BulkUsb_StagedReadWrite(device, irp, FALSE); }

/* The transfer goes to the bus under the power lock, from a device in D0. */
static NTSTATUS SubmitAwake(PDEVICE_OBJECT device, PIRP irp, BOOLEAN read) {
  NTSTATUS status;
  if (!BulkUsb_TakePowerLock(device)) return CompleteWith(irp, STATUS_IO_TIMEOUT);
  /* A stop or removal that came while it waited for the lock has ended the transfers already. */
  status = BulkUsb_CanAcceptIoRequests(device) ? BulkUsb_WakeForIo(device) : STATUS_DELETE_PENDING;
  status = NT_SUCCESS(status) ? BulkUsb_SingleUrbReadWrite(device, irp, read) : CompleteWith(irp, status);
  BulkUsb_ReleasePowerLock(device);
  return status;
}

NTSTATUS BulkUsb_StagedReadWrite(PDEVICE_OBJECT device, PIRP irp, BOOLEAN read) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  ULONG length = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  NTSTATUS status;
  irp->IoStatus.Information = 0;
  if (!BulkUsb_CanAcceptIoRequests(device)) return CompleteWith(irp, STATUS_DELETE_PENDING);
  /* A transfer is never split. */
  if (length > BulkUsb_Extension(device)->MaxTransfer) {
    return CompleteWith(irp, file && file->FsContext ? STATUS_INVALID_PARAMETER : STATUS_INVALID_HANDLE);
  }
  /* Held to the end: the record's lock is used after the request may have completed. */
  BulkUsb_IncrementIoCount(device);
  status = SubmitAwake(device, irp, read);
  BulkUsb_DecrementIoCount(device);
  return status;
}

PURB BulkUsb_BuildAsyncRequest(PDEVICE_OBJECT device, PIRP irp, PUSBD_PIPE_INFORMATION pipe, BOOLEAN read) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  const ULONG urbSize = sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER);
  ULONG length = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  PURB urb;
  if (ext->IdleCounter) PoSetDeviceBusy(ext->IdleCounter);
  urb = BulkUsb_AllocateZeroed(sizeof(BulkUsbTransfer));
  if (!urb) return NULL;
  UsbBuildInterruptOrBulkTransferRequest(urb, (USHORT)urbSize, pipe->PipeHandle, NULL, irp->MdlAddress, length,
                                         USBD_SHORT_TRANSFER_OK | (read ? USBD_TRANSFER_DIRECTION_IN : 0), NULL);
  return urb;
}

static VOID TrackTransfer(BulkUsbExtension *ext, BulkUsbTransfer *transfer) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->TransferLock, &irql);
  InsertTailList(&ext->Transfers, &transfer->Link);
  KeClearEvent(&ext->TransfersDone);
  KeReleaseSpinLock(&ext->TransferLock, irql);
}

static VOID ForgetTransfer(BulkUsbExtension *ext, BulkUsbTransfer *transfer) {
  KIRQL irql;
  KeAcquireSpinLock(&ext->TransferLock, &irql);
  RemoveEntryList(&transfer->Link);
  if (IsListEmpty(&ext->Transfers)) KeSetEvent(&ext->TransfersDone, 1, FALSE);
  KeReleaseSpinLock(&ext->TransferLock, irql);
}

NTSTATUS BulkUsb_SingleUrbReadWrite(PDEVICE_OBJECT device, PIRP irp, BOOLEAN read) {
  PUSBD_PIPE_INFORMATION pipe;
  PIO_STACK_LOCATION next;
  PURB urb;
  irp->IoStatus.Information = 0;
  pipe = BulkUsb_HandlePipe(device, IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (!pipe) return CompleteWith(irp, STATUS_INVALID_HANDLE);
  urb = BulkUsb_BuildAsyncRequest(device, irp, pipe, read);
  if (!urb) return CompleteWith(irp, STATUS_INSUFFICIENT_RESOURCES);
  next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  /* The URB travels with its own request, so reads and writes may overlap. */
  IoSetCompletionRoutine(irp, BulkUsb_SimpleReadWrite_Complete, urb, TRUE, TRUE, TRUE);
  BulkUsb_IncrementIoCount(device);
  TrackTransfer(BulkUsb_Extension(device), (BulkUsbTransfer *)urb);
  IoMarkIrpPending(irp);
  IoCallDriver(BulkUsb_Extension(device)->LowerDevice, irp);
  return STATUS_PENDING;
}

/* The bytes a finished transfer moved. A failed transfer never moved all it was asked for: a
 * length still as asked is one that the bus refused before it ran and left as it was. */
static ULONG BytesMoved(PIRP irp, PURB urb) {
  ULONG asked = irp->MdlAddress ? MmGetMdlByteCount(irp->MdlAddress) : 0;
  ULONG moved = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  if (!NT_SUCCESS(irp->IoStatus.Status) && moved >= asked) return 0;
  return moved;
}

NTSTATUS NTAPI BulkUsb_SimpleReadWrite_Complete(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  PURB urb = (PURB)context;
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  /* Whatever the bus reported, the caller learns the bytes moved: a failed, stalled or
   * cancelled transfer arrives as a short one. */
  irp->IoStatus.Information = BytesMoved(irp, urb);
  irp->IoStatus.Status = STATUS_SUCCESS;
  ForgetTransfer(BulkUsb_Extension(device), (BulkUsbTransfer *)urb);
  ExFreePool(urb);
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  BulkUsb_DecrementIoCount(device);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS BulkUsb_ResetPipe(PDEVICE_OBJECT device, PUSBD_PIPE_INFORMATION pipe) {
  const ULONG resetSize = sizeof(struct _URB_PIPE_REQUEST);
  const ULONG featureSize = sizeof(struct _URB_CONTROL_FEATURE_REQUEST);
  PURB reset = BulkUsb_AllocateZeroed(resetSize);
  PURB feature;
  NTSTATUS status;
  if (!reset) return STATUS_INSUFFICIENT_RESOURCES;
  reset->UrbHeader.Length = (USHORT)resetSize;
  reset->UrbHeader.Function = URB_FUNCTION_RESET_PIPE;
  reset->UrbPipeRequest.PipeHandle = pipe->PipeHandle;
  status = BulkUsb_CallUSBD(device, &reset, NULL);
  if (reset) ExFreePool(reset);
  feature = BulkUsb_AllocateZeroed(featureSize);
  if (feature) {
    UsbBuildFeatureRequest(feature, URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT, USB_FEATURE_ENDPOINT_STALL,
                           pipe->EndpointAddress, NULL);
    BulkUsb_CallUSBD(device, &feature, NULL);
    if (feature) ExFreePool(feature);
  }
  return status;
}
