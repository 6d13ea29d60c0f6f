/* Power: system states followed by device states, the device's own power-down when no pipe is
 * open and power-up when one opens, and wait-wake. */
#include "driver/bulkusb.h"

static NTSTATUS PassDownPower(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status;
  IoCopyCurrentIrpStackLocationToNext(irp);
  PoStartNextPowerIrp(irp);
  status = PoCallDriver(BulkUsb_Extension(device)->LowerDevice, irp);
  BulkUsb_DecrementIoCount(device);
  return status;
}

UCHAR BulkUsb_SetDevicePowerState(PDEVICE_OBJECT device, DEVICE_POWER_STATE state) {
  if (state == PowerDeviceD0) return 1; /* recorded by the completion, once the device is there */
  if (state >= PowerDeviceD1 && state <= PowerDeviceD3) BulkUsb_Extension(device)->CurrentPowerState = state;
  return 0;
}

NTSTATUS NTAPI BulkUsb_PowerIrp_Complete(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  (void)context;
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  /* The lower driver's status goes up as it is: a failed power-up is no success. */
  if (NT_SUCCESS(irp->IoStatus.Status)) BulkUsb_Extension(device)->CurrentPowerState = PowerDeviceD0;
  BulkUsb_DecrementIoCount(device);
  return STATUS_SUCCESS;
}

static NTSTATUS DeviceSetPower(PDEVICE_OBJECT device, PIRP irp, DEVICE_POWER_STATE state) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  BOOLEAN own = ext->SelfPowerBusy && state == ext->SelfPowerTarget;
  BOOLEAN locked = FALSE;
  UCHAR powerUp;
  NTSTATUS status;
  /* First: a power-up of the driver's own, which the lock's holder may be waiting for, can
   * then come while this request waits for the lock. */
  PoStartNextPowerIrp(irp);
  /* A power-down the driver did not ask for (idle detection, a system sleep) waits until no
   * request of the driver's is on its way to the device. */
  if (!own && state >= PowerDeviceD1 && state <= PowerDeviceD3) locked = BulkUsb_TakePowerLock(device);
  powerUp = BulkUsb_SetDevicePowerState(device, state);
  IoCopyCurrentIrpStackLocationToNext(irp);
  if (powerUp) IoSetCompletionRoutine(irp, BulkUsb_PowerIrp_Complete, device, TRUE, TRUE, TRUE);
  status = PoCallDriver(ext->LowerDevice, irp);
  if (locked) BulkUsb_ReleasePowerLock(device);
  if (!powerUp) BulkUsb_DecrementIoCount(device);
  return status;
}

VOID NTAPI BulkUsb_PoRequestCompletion(PDEVICE_OBJECT target, UCHAR minor, POWER_STATE state, PVOID context,
                                       PIO_STATUS_BLOCK ioStatus) {
  PDEVICE_OBJECT device = (PDEVICE_OBJECT)context;
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  PIRP held = ext->HeldSystemIrp;
  (void)target;
  (void)minor;
  (void)state;
  (void)ioStatus;
  /* Whatever became of the device request, the system request goes on down. */
  ext->HeldSystemIrp = NULL;
  IoCopyCurrentIrpStackLocationToNext(held);
  PoStartNextPowerIrp(held);
  PoCallDriver(ext->LowerDevice, held);
  BulkUsb_DecrementIoCount(device);
}

static DEVICE_POWER_STATE DeviceStateFor(BulkUsbExtension *ext, SYSTEM_POWER_STATE system) {
  if (system == PowerSystemWorking) return PowerDeviceD0;
  if (ext->WakeArmed && system < PowerSystemMaximum) return ext->Capabilities.DeviceState[system];
  return PowerDeviceD3;
}

static NTSTATUS SystemSetPower(PDEVICE_OBJECT device, PIRP irp, SYSTEM_POWER_STATE system) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  POWER_STATE state;
  NTSTATUS status;
  state.DeviceState = DeviceStateFor(ext, system);
  ext->SystemState = system;
  if (state.DeviceState == ext->CurrentPowerState) return PassDownPower(device, irp);
  IoMarkIrpPending(irp);
  ext->HeldSystemIrp = irp;
  status = PoRequestPowerIrp(ext->PhysicalDevice, IRP_MN_SET_POWER, state, BulkUsb_PoRequestCompletion, device, NULL);
  if (!NT_SUCCESS(status)) {
    /* No device request will call back: the system request must not wait for one. */
    ext->HeldSystemIrp = NULL;
    PassDownPower(device, irp);
  }
  return STATUS_PENDING;
}

static NTSTATUS WaitWake(PDEVICE_OBJECT device, PIRP irp) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  KEVENT event;
  NTSTATUS status;
  ext->IdlePowerState = ext->Capabilities.DeviceWake;
  if (ext->CurrentPowerState == PowerDeviceD0 || ext->Capabilities.DeviceWake > ext->CurrentPowerState) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_STATE;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    BulkUsb_DecrementIoCount(device);
    return STATUS_INVALID_DEVICE_STATE;
  }
  ext->WakeArmed = 1;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, BulkUsb_IrpCompletionRoutine, &event, TRUE, TRUE, TRUE);
  PoStartNextPowerIrp(irp);
  if (PoCallDriver(ext->LowerDevice, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
  }
  status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  if (BulkUsb_TakePowerLock(device)) {
    BulkUsb_SelfSuspendOrActivate(device, FALSE);
    BulkUsb_ReleasePowerLock(device);
  }
  ext->WakeArmed = 0;
  BulkUsb_DecrementIoCount(device);
  return status;
}

NTSTATUS NTAPI BulkUsb_ProcessPowerIrp(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  BulkUsb_IncrementIoCount(device);
  if (stack->MinorFunction == IRP_MN_WAIT_WAKE) return WaitWake(device, irp);
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    if (stack->Parameters.Power.Type == SystemPowerState) {
      return SystemSetPower(device, irp, stack->Parameters.Power.State.SystemState);
    }
    return DeviceSetPower(device, irp, stack->Parameters.Power.State.DeviceState);
  }
  return PassDownPower(device, irp);
}

/* ---- The device's own power changes ---- */

BOOLEAN BulkUsb_TakePowerLock(PDEVICE_OBJECT device) {
  LARGE_INTEGER limit;
  limit.QuadPart = -(LONGLONG)BULKUSB_POWER_LOCK_LIMIT_MS * 10000;
  return KeWaitForSingleObject(&BulkUsb_Extension(device)->PowerLock, Executive, KernelMode, FALSE, &limit) ==
         STATUS_SUCCESS;
}

VOID BulkUsb_ReleasePowerLock(PDEVICE_OBJECT device) { KeSetEvent(&BulkUsb_Extension(device)->PowerLock, 0, FALSE); }

VOID NTAPI BulkUsb_PoSelfRequestCompletion(PDEVICE_OBJECT target, UCHAR minor, POWER_STATE state, PVOID context,
                                           PIO_STATUS_BLOCK ioStatus) {
  PDEVICE_OBJECT device = (PDEVICE_OBJECT)context;
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  (void)target;
  (void)minor;
  (void)state;
  (void)ioStatus;
  ext->SelfPowerBusy = 0;
  KeSetEvent(&ext->SelfPowerDone, 1, FALSE);
  BulkUsb_DecrementIoCount(device);
}

/* Waits for the change, down as well as up: until it is recorded, the next open or request
 * would decide on a state that is about to change. */
NTSTATUS BulkUsb_SelfRequestPowerIrp(PDEVICE_OBJECT device, DEVICE_POWER_STATE state) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  POWER_STATE request;
  LARGE_INTEGER limit;
  NTSTATUS status;
  if (state == ext->CurrentPowerState) return STATUS_SUCCESS;
  /* A request of ours that ran out of time is still out: no second one beside it. */
  if (ext->SelfPowerBusy) return STATUS_DEVICE_BUSY;
  BulkUsb_IncrementIoCount(device);
  ext->SelfPowerBusy = 1;
  ext->SelfPowerTarget = state;
  KeClearEvent(&ext->SelfPowerDone);
  request.DeviceState = state;
  status = PoRequestPowerIrp(ext->PhysicalDevice, IRP_MN_SET_POWER, request, BulkUsb_PoSelfRequestCompletion, device,
                             NULL);
  if (status != STATUS_PENDING) {
    ext->SelfPowerBusy = 0;
    BulkUsb_DecrementIoCount(device);
    return status;
  }
  limit.QuadPart = -(LONGLONG)BULKUSB_POWER_LIMIT_MS * 10000;
  /* On a time-out the completion still comes to the record; the I/O count it holds keeps
   * the record there until then. */
  if (KeWaitForSingleObject(&ext->SelfPowerDone, Executive, KernelMode, FALSE, &limit) != STATUS_SUCCESS) {
    return STATUS_IO_TIMEOUT;
  }
  return STATUS_SUCCESS;
}

NTSTATUS BulkUsb_SelfSuspendOrActivate(PDEVICE_OBJECT device, BOOLEAN suspend) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  if (!BulkUsb_CanAcceptIoRequests(device)) return STATUS_DELETE_PENDING;
  if (ext->HeldSystemIrp || ext->SelfPowerBusy) return STATUS_SUCCESS;
  if (suspend ? ext->OpenPipes != 0 : ext->OpenPipes == 0) return STATUS_SUCCESS;
  if (ext->IdlePowerState < PowerDeviceD1 || ext->IdlePowerState > PowerDeviceD3) return STATUS_SUCCESS;
  return BulkUsb_SelfRequestPowerIrp(device, suspend ? ext->IdlePowerState : PowerDeviceD0);
}

NTSTATUS BulkUsb_WakeForIo(PDEVICE_OBJECT device) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  NTSTATUS status;
  /* 0: nothing recorded since the start, which leaves the device in D0. */
  if (ext->CurrentPowerState < PowerDeviceD1 || ext->CurrentPowerState > PowerDeviceD3) return STATUS_SUCCESS;
  if (ext->SystemState > PowerSystemWorking) return STATUS_DEVICE_NOT_READY;
  status = BulkUsb_SelfRequestPowerIrp(device, PowerDeviceD0);
  if (NT_SUCCESS(status) && ext->CurrentPowerState != PowerDeviceD0) status = STATUS_DEVICE_NOT_READY;
  return status;
}
