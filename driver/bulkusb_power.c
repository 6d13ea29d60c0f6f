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
  UCHAR powerUp = BulkUsb_SetDevicePowerState(device, state);
  NTSTATUS status;
  IoCopyCurrentIrpStackLocationToNext(irp);
  if (powerUp) IoSetCompletionRoutine(irp, BulkUsb_PowerIrp_Complete, device, TRUE, TRUE, TRUE);
  PoStartNextPowerIrp(irp);
  status = PoCallDriver(ext->LowerDevice, irp);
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
  BulkUsb_SelfSuspendOrActivate(device, FALSE);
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

VOID NTAPI BulkUsb_PoSelfRequestCompletion(PDEVICE_OBJECT target, UCHAR minor, POWER_STATE state, PVOID context,
                                           PIO_STATUS_BLOCK ioStatus) {
  PDEVICE_OBJECT device = (PDEVICE_OBJECT)context;
  (void)target;
  (void)minor;
  (void)ioStatus;
  /* A power-up is what the request asked for, not what the record says now: a wait-wake may
   * have changed the idle state meanwhile. */
  if (state.DeviceState == PowerDeviceD0) KeSetEvent(&BulkUsb_Extension(device)->SelfPowerDone, 1, FALSE);
  BulkUsb_DecrementIoCount(device);
}

NTSTATUS BulkUsb_SelfRequestPowerIrp(PDEVICE_OBJECT device, DEVICE_POWER_STATE state) {
  BulkUsbExtension *ext = BulkUsb_Extension(device);
  BOOLEAN powerUp = state == PowerDeviceD0;
  POWER_STATE request;
  NTSTATUS status;
  if (state == ext->CurrentPowerState) return STATUS_SUCCESS;
  BulkUsb_IncrementIoCount(device);
  ext->SelfPowerBusy = 1;
  if (powerUp) KeClearEvent(&ext->SelfPowerDone);
  request.DeviceState = state;
  status = PoRequestPowerIrp(ext->PhysicalDevice, IRP_MN_SET_POWER, request, BulkUsb_PoSelfRequestCompletion, device,
                             NULL);
  if (status != STATUS_PENDING) {
    ext->SelfPowerBusy = 0;
    BulkUsb_DecrementIoCount(device);
    return status;
  }
  if (powerUp) KeWaitForSingleObject(&ext->SelfPowerDone, Executive, KernelMode, FALSE, NULL);
  ext->SelfPowerBusy = 0;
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
