/* Requests to the USB bus driver outside the read and write path, and the device reset. */
#include "driver/bulkusb.h"

/* One request to the bus and how it ended. */
typedef struct BusCall {
  ULONG Code;
  PVOID Argument;    /* the URB, or none */
  ULONG LimitMs;
  PVOID Owned[2];    /* the blocks the request writes into: its URB and the URB's data */
  BOOLEAN ReadsPort; /* GET_PORT_STATUS: answered into the request's own word, then PortStatus */
  ULONG PortStatus;
  BOOLEAN Sent;      /* a request was built and went to the bus */
  BOOLEAN Waited;    /* the request was pending and the driver waited for it */
  BOOLEAN Abandoned; /* the bus kept it even after its cancel: the driver stopped waiting */
  NTSTATUS Result;   /* the wait's result; STATUS_TIMEOUT when the limit ran out */
} BusCall;

/* Who is done with a bus request: whichever of the waiter and the completion comes second
 * frees it. */
#define BUS_WAITING 0
#define BUS_BACK 1
#define BUS_ABANDONED 2

/* A request to the bus, in pool rather than on the waiter's stack: a request the waiter gave
 * up on completes into it later, and it frees itself then. */
typedef struct BusRequest {
  KEVENT Back;
  LONG State;
  PDEVICE_OBJECT Device;
  PVOID Owned[2]; /* the blocks an abandoned request writes into, freed with it */
  ULONG PortStatus;
} BusRequest;

static NTSTATUS NTAPI BusRequestBack(PDEVICE_OBJECT unused, PIRP irp, PVOID context) {
  BusRequest *request = (BusRequest *)context;
  (void)unused;
  if (InterlockedExchange(&request->State, BUS_BACK) == BUS_ABANDONED) {
    PDEVICE_OBJECT device = request->Device;
    if (request->Owned[0]) ExFreePool(request->Owned[0]);
    if (request->Owned[1]) ExFreePool(request->Owned[1]);
    ExFreePool(request);
    IoFreeIrp(irp);
    BulkUsb_DecrementIoCount(device); /* the count that kept the record for this completion */
  } else {
    KeSetEvent(&request->Back, 1, FALSE);
  }
  return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS WaitBack(BusRequest *request, ULONG limitMs) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -(LONGLONG)limitMs * 10000;
  return KeWaitForSingleObject(&request->Back, Executive, KernelMode, FALSE, &timeout);
}

/* The waiter gives up on a request the bus keeps: from now on it, its IRP and the blocks it
 * writes into are the completion's to free, and it holds an I/O count until then. FALSE when
 * the request came back meanwhile, which leaves it the waiter's. */
static BOOLEAN Abandon(BusRequest *request, BusCall *call) {
  request->Owned[0] = call->Owned[0];
  request->Owned[1] = call->Owned[1];
  BulkUsb_IncrementIoCount(request->Device);
  if (InterlockedExchange(&request->State, BUS_ABANDONED) == BUS_WAITING) return TRUE;
  request->Owned[0] = request->Owned[1] = NULL;
  BulkUsb_DecrementIoCount(request->Device);
  return FALSE;
}

/* Sends one internal control request to the device below and waits for it at most its limit.
 * One that outlives the limit is cancelled and waited for once more, at most
 * BULKUSB_CANCEL_LIMIT_MS; a bus that keeps it even then is left with it (Abandoned): the
 * blocks it writes into are then the request's, freed when it comes back, and the caller must
 * not touch them. Returns the answer of the call, or the request's status after a wait
 * (STATUS_IO_TIMEOUT when abandoned). */
static NTSTATUS SendAndWait(PDEVICE_OBJECT device, BusCall *call) {
  PDEVICE_OBJECT lower = BulkUsb_Extension(device)->LowerDevice;
  PIO_STACK_LOCATION next;
  BusRequest *request;
  PIRP irp;
  NTSTATUS status;
  call->Sent = call->Waited = call->Abandoned = FALSE;
  call->Result = STATUS_SUCCESS;
  call->PortStatus = 0;
  request = BulkUsb_AllocateZeroed(sizeof *request);
  irp = request ? IoAllocateIrp(lower->StackSize, FALSE) : NULL;
  if (!irp) {
    if (request) ExFreePool(request);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  KeInitializeEvent(&request->Back, NotificationEvent, FALSE);
  request->State = BUS_WAITING;
  request->Device = device;
  call->Sent = TRUE;
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = call->Code;
  next->Parameters.Others.Argument1 = call->ReadsPort ? &request->PortStatus : call->Argument;
  IoSetCompletionRoutine(irp, BusRequestBack, request, TRUE, TRUE, TRUE);
  status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    call->Waited = TRUE;
    call->Result = WaitBack(request, call->LimitMs);
    if (call->Result == STATUS_TIMEOUT) {
      IoCancelIrp(irp);
      if (WaitBack(request, BULKUSB_CANCEL_LIMIT_MS) == STATUS_TIMEOUT && Abandon(request, call)) {
        call->Abandoned = TRUE;
        return STATUS_IO_TIMEOUT;
      }
      WaitBack(request, BULKUSB_CANCEL_LIMIT_MS); /* back: its completion is setting the event */
    }
    status = irp->IoStatus.Status;
  }
  call->PortStatus = request->PortStatus;
  IoFreeIrp(irp);
  ExFreePool(request);
  return status;
}

/* A bus that keeps a request even after its cancel leaves the device unusable: it is failed,
 * so that Plug and Play removes it. */
static VOID FailDevice(PDEVICE_OBJECT device) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  ext->Failed = 1;
  IoInvalidateDeviceState(ext->PhysicalDevice);
}

static NTSTATUS SubmitUrb(PDEVICE_OBJECT device, PURB *urb, PVOID *data, ULONG limitMs, BusCall *call) {
  NTSTATUS status;
  RtlZeroMemory(call, sizeof *call);
  call->Code = IOCTL_INTERNAL_USB_SUBMIT_URB;
  call->Argument = *urb;
  call->LimitMs = limitMs;
  call->Owned[0] = *urb;
  call->Owned[1] = data ? *data : NULL;
  status = SendAndWait(device, call);
  if (call->Abandoned) {
    *urb = NULL;
    if (data) *data = NULL;
    FailDevice(device);
  }
  return status;
}

/* A data transfer from the device that moved nothing. */
static BOOLEAN IsEmptyInTransfer(PURB urb) {
  USHORT function = urb->UrbHeader.Function;
  if (function != URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE && function != URB_FUNCTION_VENDOR_DEVICE) return FALSE;
  return (urb->UrbControlTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) &&
         urb->UrbControlTransfer.TransferBufferLength == 0;
}

NTSTATUS BulkUsb_CallUSBD(PDEVICE_OBJECT device, PURB *urb, PVOID *data) {
  BusCall call;
  NTSTATUS status = SubmitUrb(device, urb, data, BULKUSB_BUS_LIMIT_MS, &call);
  if (call.Abandoned) return STATUS_IO_TIMEOUT;
  if (call.Sent && IsEmptyInTransfer(*urb)) BulkUsb_ResetDevice(device);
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

NTSTATUS BulkUsb_CallUSBDTimeout(PDEVICE_OBJECT device, PURB *urb, ULONG limitMs, PULONG outcome) {
  BusCall call;
  NTSTATUS status = SubmitUrb(device, urb, NULL, limitMs, &call);
  if (call.Abandoned) {
    *outcome = WAIT_TIMED_OUT;
    return STATUS_DEVICE_DATA_ERROR;
  }
  if (call.Sent && !call.Waited && status == STATUS_INVALID_PARAMETER) {
    BulkUsb_ResetDevice(device);
    return STATUS_INVALID_PARAMETER;
  }
  if (call.Waited) {
    *outcome = OutcomeOfWait(call.Result);
    if (call.Result == STATUS_TIMEOUT) {
      /* The request is back (cancelled) before the device is reset. */
      BulkUsb_ResetDevice(device);
      return STATUS_DEVICE_DATA_ERROR;
    }
  }
  if (call.Sent && IsEmptyInTransfer(*urb)) {
    BulkUsb_ResetDevice(device);
    return STATUS_DEVICE_DATA_ERROR;
  }
  return status;
}

NTSTATUS BulkUsb_GetPortStatus(PDEVICE_OBJECT device, PULONG portStatus) {
  BusCall call;
  NTSTATUS status;
  RtlZeroMemory(&call, sizeof call);
  call.Code = IOCTL_INTERNAL_USB_GET_PORT_STATUS;
  call.LimitMs = BULKUSB_BUS_LIMIT_MS;
  call.ReadsPort = TRUE;
  status = SendAndWait(device, &call);
  if (call.Abandoned) FailDevice(device);
  *portStatus = call.PortStatus;
  return status;
}

NTSTATUS BulkUsb_ControlParentPort(PDEVICE_OBJECT device, ULONG controlCode, ULONG limitMs) {
  BusCall call;
  NTSTATUS status;
  RtlZeroMemory(&call, sizeof call);
  call.Code = controlCode;
  call.LimitMs = limitMs;
  status = SendAndWait(device, &call);
  if (call.Abandoned) FailDevice(device);
  /* A port action that ran out of time failed, whatever the cancelled request said. */
  return call.Result == STATUS_TIMEOUT ? STATUS_IO_TIMEOUT : status;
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
