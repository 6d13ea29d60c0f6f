/* The seven private control codes. Input and output share the one system buffer; every
 * code checks that the buffer holds what it reads and writes before it touches it. */
#include "driver/bulkusb.h"

/* The request as the routines below see it. Data is both input and output, so whatever is needed
   from the input must be read before a reply is written over it. */
typedef struct ControlBuffer {
  PUCHAR Data;
  ULONG InputLength;
  ULONG OutputLength;
} ControlBuffer;

/* A missing buffer fails even when no bytes are asked for. */
static BOOLEAN HasInput(const ControlBuffer *buffer, ULONG bytes) {
  return buffer->Data != NULL && buffer->InputLength >= bytes;
}

static BOOLEAN HasOutput(const ControlBuffer *buffer, ULONG bytes) {
  return buffer->Data != NULL && buffer->OutputLength >= bytes;
}

static NTSTATUS GetConfigDescriptor(BulkUsbExtension *ext, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  ULONG total;
  if (!ext->ConfigDescriptor) return STATUS_DEVICE_DATA_ERROR;
  total = ext->ConfigDescriptor->wTotalLength;
  /* All or nothing: a buffer shorter than wTotalLength gets no partial copy, and the byte count
     stays 0. */
  if (!HasOutput(buffer, total)) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(buffer->Data, ext->ConfigDescriptor, total);
  *bytes = total;
  return STATUS_SUCCESS;
}

static NTSTATUS ResetPipeOfHandle(PDEVICE_OBJECT device, PFILE_OBJECT file) {
  PUSBD_PIPE_INFORMATION pipe = BulkUsb_HandlePipe(device, file);
  if (!pipe) return STATUS_INVALID_PARAMETER;
  /* Success means that the handle names a pipe of the current configuration; the status of the
     reset is not passed on. */
  BulkUsb_ResetPipe(device, pipe);
  return STATUS_SUCCESS;
}

static NTSTATUS VendorRequest(PDEVICE_OBJECT device, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  const ULONG urbSize = sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
  VendorRequestHeader *header = (VendorRequestHeader *)buffer->Data;
  ULONG length, outcome = WAIT_ANSWERED;
  BOOLEAN in;
  PURB urb;
  PUCHAR data;
  NTSTATUS status;
  if (ext->IdleCounter) PoSetDeviceBusy(ext->IdleCounter);
  if (!HasInput(buffer, VENDOR_REQUEST_HEADER_SIZE)) return STATUS_INVALID_PARAMETER;
  length = header->wLength;
  in = header->Direction == VENDOR_DIRECTION_IN;
  if (in ? !HasOutput(buffer, VENDOR_REQUEST_HEADER_SIZE + length)
         : !HasInput(buffer, VENDOR_REQUEST_HEADER_SIZE + length) || !HasOutput(buffer, VENDOR_REQUEST_HEADER_SIZE)) {
    return STATUS_INVALID_PARAMETER;
  }
  *bytes = VENDOR_REQUEST_HEADER_SIZE + (in ? length : 0);
  /* One zeroed block: the URB, then the data area, so a short answer leaves zeros. */
  urb = BulkUsb_AllocateZeroed(urbSize + length);
  if (!urb) {
    header->bRequest = WAIT_NO_MEMORY;
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  data = (PUCHAR)urb + urbSize;
  if (!in && length) RtlCopyMemory(data, buffer->Data + VENDOR_REQUEST_HEADER_SIZE, length);
  UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, (USHORT)urbSize, in ? USBD_TRANSFER_DIRECTION_IN : 0, 0,
                        header->bRequest, header->wValue, header->wIndex, length ? data : NULL, NULL, length, NULL);
  status = BulkUsb_CallUSBDTimeout(device, &urb, VENDOR_REQUEST_TIMEOUT_MS, &outcome);
  header->bRequest = (UCHAR)outcome;
  if (!urb) return status; /* the bus still has it */
  if (NT_SUCCESS(status) && length) {
    header->wLength = (USHORT)urb->UrbControlVendorClassRequest.TransferBufferLength;
    if (in) RtlCopyMemory(buffer->Data + VENDOR_REQUEST_HEADER_SIZE, data, length);
  }
  ExFreePool(urb);
  return status;
}

static NTSTATUS RevisionReplyOf(BulkUsbExtension *ext, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  RevisionReply *reply = (RevisionReply *)buffer->Data;
  if (!HasOutput(buffer, REVISION_REPLY_SIZE)) return STATUS_INVALID_PARAMETER;
  reply->DeviceRevision = ext->DeviceRevision;
  reply->DriverVersion = DRIVER_VERSION_NUMBER;
  *bytes = REVISION_REPLY_SIZE;
  return STATUS_SUCCESS;
}

static NTSTATUS PortControl(PDEVICE_OBJECT device, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  ULONG port = 0;
  NTSTATUS result;
  UCHAR command;
  ULONG code = 0;
  if (!HasInput(buffer, 1) || !HasOutput(buffer, PORT_REPLY_SIZE)) return STATUS_INVALID_PARAMETER;
  /* Read first, because the reply overwrites this byte. */
  command = buffer->Data[0];
  result = BulkUsb_GetPortStatus(device, &port);
  /* Lets a plain status query reach the second read below even if the first one failed. */
  if (command == PORT_STATUS_ONLY) result = STATUS_SUCCESS;
  if (command == PORT_CYCLE) code = IOCTL_INTERNAL_USB_CYCLE_PORT;
  if (command == PORT_ENABLE) code = IOCTL_INTERNAL_USB_ENABLE_PORT;
  if (command == PORT_RESET) code = IOCTL_INTERNAL_USB_RESET_PORT;
  if (code) result = BulkUsb_ControlParentPort(device, code, PORT_ACTION_TIMEOUT_MS);
  /* After a successful action the reply shows the new port state; after a failed one it keeps the
     state from before. The control code itself succeeds either way. */
  if (NT_SUCCESS(result)) BulkUsb_GetPortStatus(device, &port);
  /* Lowest byte first: a port value of 0x103 goes out as 03 01 00 00, followed by a zero byte. */
  buffer->Data[0] = (UCHAR)port;
  buffer->Data[1] = (UCHAR)(port >> 8);
  buffer->Data[2] = (UCHAR)(port >> 16);
  buffer->Data[3] = (UCHAR)(port >> 24);
  buffer->Data[4] = 0;
  *bytes = PORT_REPLY_SIZE;
  return STATUS_SUCCESS;
}

static NTSTATUS ServeCode(PDEVICE_OBJECT device, PIRP irp, ULONG code, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  switch (code) {
    case CTL_GET_CONFIG_DESCRIPTOR: return GetConfigDescriptor(ext, buffer, bytes);
    case CTL_RESET_DEVICE: return BulkUsb_ResetDevice(device);
    case CTL_RESET_PIPE: return ResetPipeOfHandle(device, IoGetCurrentIrpStackLocation(irp)->FileObject);
    case CTL_VENDOR_REQUEST: return VendorRequest(device, buffer, bytes);
    case CTL_GET_REVISION: return RevisionReplyOf(ext, buffer, bytes);
    case CTL_READ_REVISION:
      /* Checked before the bus is asked, so a short buffer causes no traffic. */
      if (!HasOutput(buffer, REVISION_REPLY_SIZE)) return STATUS_INVALID_PARAMETER;
      /* If the descriptor does not arrive, the reply carries the revision already held. */
      BulkUsb_ReadDeviceRevision(device, &ext->DeviceRevision);
      return RevisionReplyOf(ext, buffer, bytes);
    case CTL_PORT_CONTROL: return PortControl(device, buffer, bytes);
    default: return STATUS_INVALID_PARAMETER;
  }
}

/* The codes that the record answers alone; every other one sends requests to the device. */
static BOOLEAN AnsweredFromRecord(ULONG code) { return code == CTL_GET_CONFIG_DESCRIPTOR || code == CTL_GET_REVISION; }

/* A code that goes to the device is served under the power lock, from a device in D0. */
static NTSTATUS ServeAwake(PDEVICE_OBJECT device, PIRP irp, ULONG code, const ControlBuffer *buffer, ULONG_PTR *bytes) {
  NTSTATUS status;
  if (AnsweredFromRecord(code)) return ServeCode(device, irp, code, buffer, bytes);
  if (!BulkUsb_TakePowerLock(device)) return STATUS_IO_TIMEOUT;
  status = BulkUsb_WakeForIo(device);
  if (NT_SUCCESS(status)) status = ServeCode(device, irp, code, buffer, bytes);
  BulkUsb_ReleasePowerLock(device);
  return status;
}

NTSTATUS NTAPI BulkUsb_ProcessIOCTL(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ControlBuffer buffer;
  ULONG_PTR bytes = 0;
  NTSTATUS status;
  buffer.Data = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
  buffer.InputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  buffer.OutputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  BulkUsb_IncrementIoCount(device);
  if (!BulkUsb_CanAcceptIoRequests(device)) {
    status = STATUS_DELETE_PENDING;
  } else {
    status = ServeAwake(device, irp, stack->Parameters.DeviceIoControl.IoControlCode, &buffer, &bytes);
  }
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = bytes;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  BulkUsb_DecrementIoCount(device);
  return status;
}
