/* Requests to the USB bus driver outside the read and write path, and the device reset. */
#include "driver/bulkusb.h"

/* How the wait for a bus request ended. */
typedef struct BusWait {
  BOOLEAN Sent;      /* a request was built and went to the bus */
  BOOLEAN Waited;    /* the request was pending and the driver waited for it */
  NTSTATUS Result;   /* the wait's result; STATUS_TIMEOUT when the limit ran out */
} BusWait;

/* Sends one internal control request to the device below with its argument and waits for it,
 * at most limitMs when that is not 0. The request stays the driver's until it is back: one
 * that outlives the limit is cancelled and waited for, so that its completion never reaches
 * a frame or a block that is gone. Returns the answer of the call, or the request's status
 * after a wait. */
static NTSTATUS SendAndWait(PDEVICE_OBJECT device, ULONG code, PVOID argument, ULONG limitMs, BusWait *wait) {
  PDEVICE_OBJECT lower = BulkUsb_Extension(device)->LowerDevice;
  KEVENT back, finished;
  IO_STATUS_BLOCK ioStatus;
  LARGE_INTEGER timeout;
  PIRP irp;
  NTSTATUS status;
  wait->Sent = FALSE;
  wait->Waited = FALSE;
  wait->Result = STATUS_SUCCESS;
  KeInitializeEvent(&back, NotificationEvent, FALSE);
  KeInitializeEvent(&finished, NotificationEvent, FALSE);
  irp = IoBuildDeviceIoControlRequest(code, lower, NULL, 0, NULL, 0, TRUE, &finished, &ioStatus);
  if (!irp) return STATUS_INSUFFICIENT_RESOURCES;
  wait->Sent = TRUE;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = argument;
  IoSetCompletionRoutine(irp, BulkUsb_IrpCompletionRoutine, &back, TRUE, TRUE, TRUE);
  status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    timeout.QuadPart = -(LONGLONG)limitMs * 10000;
    wait->Waited = TRUE;
    wait->Result = KeWaitForSingleObject(&back, Executive, KernelMode, FALSE, limitMs ? &timeout : NULL);
    if (wait->Result == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      KeWaitForSingleObject(&back, Executive, KernelMode, FALSE, NULL);
    }
    status = irp->IoStatus.Status;
  }
  /* Hand the request back to the I/O manager, which frees it and signals `finished`. */
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  KeWaitForSingleObject(&finished, Executive, KernelMode, FALSE, NULL);
  return status;
}

/* A data transfer from the device that moved nothing. */
static BOOLEAN IsEmptyInTransfer(PURB urb) {
  USHORT function = urb->UrbHeader.Function;
  if (function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE && function != URB_FUNCTION_VENDOR_DEVICE) return FALSE;
  return (urb->UrbControlTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) &&
         urb->UrbControlTransfer.TransferBufferLength == 0;
}

NTSTATUS BulkUsb_CallUSBD(PDEVICE_OBJECT device, PURB urb) {
  BusWait wait;
  NTSTATUS status = SendAndWait(device, IOCTL_INTERNAL_USB_SUBMIT_URB, urb, 0, &wait);
  if (wait.Sent && IsEmptyInTransfer(urb)) BulkUsb_ResetDevice(device);
  return status;
}

static ULONG OutcomeOfWait(NTSTATUS result) {
  switch (result) {
    case STATUS_SUCCESS: return WAIT_COMPLETED;
    case STATUS_ALERTED: return WAIT_ALERTED;
    case STATUS_USER_APC: return WAIT_USER_APC;
    case STATUS_TIMEOUT: return WAIT_TIMED_OUT;
    default: return WAIT_OTHER;
  }
}

NTSTATUS BulkUsb_CallUSBDTimeout(PDEVICE_OBJECT device, PURB urb, ULONG limitMs, PULONG outcome) {
  BusWait wait;
  NTSTATUS status = SendAndWait(device, IOCTL_INTERNAL_USB_SUBMIT_URB, urb, limitMs, &wait);
  if (wait.Sent && !wait.Waited && status == STATUS_INVALID_PARAMETER) {
    BulkUsb_ResetDevice(device);
    return STATUS_INVALID_PARAMETER;
  }
  if (wait.Waited) {
    *outcome = OutcomeOfWait(wait.Result);
    if (wait.Result == STATUS_TIMEOUT) {
      /* The request is back (cancelled) before the device is reset. */
      BulkUsb_ResetDevice(device);
      return STATUS_DEVICE_DATA_ERROR;
    }
  }
  if (wait.Sent && IsEmptyInTransfer(urb)) {
    BulkUsb_ResetDevice(device);
    return STATUS_DEVICE_DATA_ERROR;
  }
  return status;
}

NTSTATUS BulkUsb_GetPortStatus(PDEVICE_OBJECT device, PULONG portStatus) {
  BusWait wait;
  *portStatus = 0;
  return SendAndWait(device, IOCTL_INTERNAL_USB_GET_PORT_STATUS, portStatus, 0, &wait);
}

NTSTATUS BulkUsb_ControlParentPort(PDEVICE_OBJECT device, ULONG controlCode, ULONG limitMs) {
  BusWait wait;
  NTSTATUS status = SendAndWait(device, controlCode, NULL, limitMs, &wait);
  /* A port action that ran out of time failed, whatever the cancelled request said. */
  return wait.Result == STATUS_TIMEOUT ? STATUS_IO_TIMEOUT : status;
}

NTSTATUS BulkUsb_ResetParentPort(PDEVICE_OBJECT device) {
  return BulkUsb_ControlParentPort(device, IOCTL_INTERNAL_USB_RESET_PORT, BULKUSB_PORT_LIMIT_MS);
}

NTSTATUS BulkUsb_ResetDevice(PDEVICE_OBJECT device) {
  ULONG port = 0;
  NTSTATUS status = BulkUsb_GetPortStatus(device, &port);
  if (!NT_SUCCESS(status)) return status;
  if (!(port & USBD_PORT_CONNECTED)) return STATUS_NO_SUCH_DEVICE;
  status = BulkUsb_ResetParentPort(device);
  if (!NT_SUCCESS(status)) return status;
  status = BulkUsb_GetPortStatus(device, &port);
  if ((port & (USBD_PORT_CONNECTED | USBD_PORT_ENABLED)) != (USBD_PORT_CONNECTED | USBD_PORT_ENABLED)) {
    return STATUS_NO_SUCH_DEVICE;
  }
  return status;
}
