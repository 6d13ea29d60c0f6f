/* Power requests. The driver passes every power request down; its own power policy (device
 * states for system states, the idle state when no pipe is open) builds on these entries. */
#include "driver/bulkusb.h"

NTSTATUS NTAPI BulkUsb_ProcessPowerIrp(PDEVICE_OBJECT device, PIRP irp) {
  NTSTATUS status;
  BulkUsb_IncrementIoCount(device);
  IoCopyCurrentIrpStackLocationToNext(irp);
  PoStartNextPowerIrp(irp);
  status = PoCallDriver(BulkUsb_Extension(device)->LowerDevice, irp);
  BulkUsb_DecrementIoCount(device);
  return status;
}

NTSTATUS BulkUsb_SelfSuspendOrActivate(PDEVICE_OBJECT device, BOOLEAN suspend) {
  (void)suspend;
  if (!BulkUsb_CanAcceptIoRequests(device)) return STATUS_DELETE_PENDING;
  return STATUS_SUCCESS;
}
