/* The sensor's USB bulk driver: the device record and the routines its modules share. */
#ifndef BULKUSB_H
#define BULKUSB_H

#include <ddk/wdm.h>
#include <usb.h>
#include <usbioctl.h>
#include <ddk/usbdlib.h>

#include "common/driver-interface/driver_interface.h"

/* All of the driver's memory: non-paged pool with this tag. */
#define BULKUSB_POOL_TAG ((ULONG)'W' | ((ULONG)'d' << 8) | ((ULONG)'m' << 16) | ((ULONG)' ' << 24))
#define BULKUSB_FIRST_CONFIG_READ 521u /* 9-byte descriptor and 512 bytes of what follows it */
#define BULKUSB_DEVICE_DESCRIPTOR_SIZE 18u
#define BULKUSB_LINK_NAME_CHARS 256u
#define BULKUSB_PORT_LIMIT_MS PORT_ACTION_TIMEOUT_MS
#define BULKUSB_IDLE_SECONDS 30u
/* How long the driver waits for a power change of its own to complete. */
#define BULKUSB_POWER_LIMIT_MS 60000u
/* How long a request waits for the power lock: longer than anything done under it (a vendor
 * request, its cancel and the device reset that follows). */
#define BULKUSB_POWER_LOCK_LIMIT_MS 120000u
/* How long stop and removal wait for the transfers they aborted to come back. */
#define BULKUSB_END_LIMIT_MS 15000u
/* How long a bus request other than the vendor request and the port actions may take. */
#define BULKUSB_BUS_LIMIT_MS 30000u
/* How long a bus request that ran out of time is waited for after its cancel. */
#define BULKUSB_CANCEL_LIMIT_MS 3000u
/* How long remove waits for the requests still in the driver. */
#define BULKUSB_REMOVE_LIMIT_MS 30000u
/* The most pipes an interface can have (30 endpoints), with room to spare. */
#define BULKUSB_MAX_PIPES 32u

/* A read or write in flight: its URB (first, as the bus sees it) and its place in the
 * device's list of transfers, one pool block a transfer. */
typedef struct BulkUsbTransfer {
  struct _URB_BULK_OR_INTERRUPT_TRANSFER Urb;
  LIST_ENTRY Link;
} BulkUsbTransfer;

typedef struct BulkUsbExtension {
  PDEVICE_OBJECT LowerDevice;
  PDEVICE_OBJECT PhysicalDevice;
  DEVICE_POWER_STATE CurrentPowerState;
  PUSB_CONFIGURATION_DESCRIPTOR ConfigDescriptor;
  PUSBD_INTERFACE_INFORMATION InterfaceCopy;
  DEVICE_CAPABILITIES Capabilities;
  PIRP HeldSystemIrp;
  KEVENT RemoveDone;
  KEVENT SelfPowerDone;
  KSPIN_LOCK IoCountLock;
  LONG IoCount;
  LONG OpenPipes;
  PUCHAR BulkUsbPipeFlags;
  /* The interface's link name as the registration returned it, kept whole until remove. */
  UNICODE_STRING LinkName;
  UCHAR Removed;
  UCHAR RemovePending;
  UCHAR StopPending;
  UCHAR Started;
  UCHAR WakeArmed;
  /* Set when the bus kept a request the driver gave up on: the device takes no more requests
   * and reports itself failed, so that Plug and Play removes it. */
  UCHAR Failed;
  UCHAR SelfPowerBusy;
  /* The state that the driver's own device power request in flight asks for. */
  DEVICE_POWER_STATE SelfPowerTarget;
  /* The system power state last passed down: no device is woken while the system sleeps. */
  SYSTEM_POWER_STATE SystemState;
  /* Held (a synchronization event) around every power change of the driver's own with the
   * pipe bookkeeping that decides it, around every request sent to the device, and around
   * every power-down that the driver did not ask for itself: so the device is in D0 whenever
   * a request reaches the bus, and a close's power-down and a following open take turns. */
  KEVENT PowerLock;
  /* Every read and write with the bus (BulkUsbTransfer), whatever pipe or configuration its
   * handle named, so that stop and removal end them all; TransfersDone is set while the list
   * is empty. TransferLock guards the list. */
  LIST_ENTRY Transfers;
  KSPIN_LOCK TransferLock;
  KEVENT TransfersDone;
  DEVICE_POWER_STATE IdlePowerState;
  ULONG MaxTransfer;
  USHORT DeviceRevision;
  PULONG IdleCounter;
} BulkUsbExtension;

static inline BulkUsbExtension *BulkUsb_Extension(PDEVICE_OBJECT device) {
  return (BulkUsbExtension *)device->DeviceExtension;
}

/* Non-paged pool with the driver's tag. */
PVOID BulkUsb_Allocate(SIZE_T bytes);
/* The same, filled with zeroes. */
PVOID BulkUsb_AllocateZeroed(SIZE_T bytes);

/* Entry and Plug and Play. */
NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
VOID NTAPI BulkUsb_Unload(PDRIVER_OBJECT driver);
NTSTATUS NTAPI BulkUsb_PnPAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
NTSTATUS NTAPI BulkUsb_ProcessPnPIrp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI BulkUsb_ProcessSysControlIrp(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI BulkUsb_IrpCompletionRoutine(PDEVICE_OBJECT device, PIRP irp, PVOID event);
NTSTATUS BulkUsb_CreateDeviceObject(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice,
                                    PDEVICE_OBJECT *device);
NTSTATUS BulkUsb_SymbolicLink(PDEVICE_OBJECT physicalDevice, PUNICODE_STRING linkName);
NTSTATUS BulkUsb_QueryCapabilities(PDEVICE_OBJECT lowerDevice, PDEVICE_CAPABILITIES capabilities);
NTSTATUS BulkUsb_StartDevice(PDEVICE_OBJECT device);
/* Reads the device descriptor; its bcdDevice into *revision when it arrived. */
NTSTATUS BulkUsb_ReadDeviceRevision(PDEVICE_OBJECT device, PUSHORT revision);
NTSTATUS BulkUsb_ConfigureDevice(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_SelectInterface(PDEVICE_OBJECT device, PUSB_CONFIGURATION_DESCRIPTOR descriptor);
NTSTATUS BulkUsb_StopDevice(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_RemoveDevice(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_AbortPipes(PDEVICE_OBJECT device);
/* Aborts the pipe of every transfer with the bus and waits (bounded) until all are back;
 * STATUS_IO_TIMEOUT when some are still out. */
NTSTATUS BulkUsb_EndTransfers(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_AbortPipe(PDEVICE_OBJECT device, USBD_PIPE_HANDLE pipe);
VOID BulkUsb_IncrementIoCount(PDEVICE_OBJECT device);
LONG BulkUsb_DecrementIoCount(PDEVICE_OBJECT device);
BOOLEAN BulkUsb_CanAcceptIoRequests(PDEVICE_OBJECT device);

/* Pipes and bulk transfers. */
NTSTATUS NTAPI BulkUsb_Create(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI BulkUsb_Close(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI BulkUsb_Read(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS NTAPI BulkUsb_Write(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS BulkUsb_StagedReadWrite(PDEVICE_OBJECT device, PIRP irp, BOOLEAN read);
NTSTATUS BulkUsb_SingleUrbReadWrite(PDEVICE_OBJECT device, PIRP irp, BOOLEAN read);
PURB BulkUsb_BuildAsyncRequest(PDEVICE_OBJECT device, PIRP irp, PUSBD_PIPE_INFORMATION pipe, BOOLEAN read);
NTSTATUS NTAPI BulkUsb_SimpleReadWrite_Complete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
PUCHAR BulkUsb_PipeWithName(PDEVICE_OBJECT device, PUNICODE_STRING fileName);
/* The pipe entry of InterfaceCopy that a pipe handle names now; null for the control handle
 * or a pipe that the current configuration no longer has. */
PUSBD_PIPE_INFORMATION BulkUsb_HandlePipe(PDEVICE_OBJECT device, PFILE_OBJECT file);
NTSTATUS BulkUsb_ResetPipe(PDEVICE_OBJECT device, PUSBD_PIPE_INFORMATION pipe);
/* Keeps the open-pipe marks of the pipes that a new configuration still has. */
VOID BulkUsb_CarryPipeFlags(PDEVICE_OBJECT device, PUCHAR newFlags, ULONG newPipes);

/* Private control codes. */
NTSTATUS NTAPI BulkUsb_ProcessIOCTL(PDEVICE_OBJECT device, PIRP irp);

/* Power. */
NTSTATUS NTAPI BulkUsb_ProcessPowerIrp(PDEVICE_OBJECT device, PIRP irp);
VOID NTAPI BulkUsb_PoRequestCompletion(PDEVICE_OBJECT target, UCHAR minor, POWER_STATE state, PVOID context,
                                       PIO_STATUS_BLOCK ioStatus);
NTSTATUS NTAPI BulkUsb_PowerIrp_Complete(PDEVICE_OBJECT device, PIRP irp, PVOID context);
/* 1 when the state is D0 (recorded by the completion), else 0 (D1-D3 recorded at once). */
UCHAR BulkUsb_SetDevicePowerState(PDEVICE_OBJECT device, DEVICE_POWER_STATE state);
/* The caller holds the power lock. */
NTSTATUS BulkUsb_SelfSuspendOrActivate(PDEVICE_OBJECT device, BOOLEAN suspend);
/* FALSE when the lock was not had within its limit. */
BOOLEAN BulkUsb_TakePowerLock(PDEVICE_OBJECT device);
VOID BulkUsb_ReleasePowerLock(PDEVICE_OBJECT device);
/* With the power lock held: a device that idle detection or a close put to sleep is brought
 * back to D0 before a request goes to it. */
NTSTATUS BulkUsb_WakeForIo(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_SelfRequestPowerIrp(PDEVICE_OBJECT device, DEVICE_POWER_STATE state);
VOID NTAPI BulkUsb_PoSelfRequestCompletion(PDEVICE_OBJECT target, UCHAR minor, POWER_STATE state, PVOID context,
                                           PIO_STATUS_BLOCK ioStatus);

/* Bus requests and device reset. */
/* Bus requests wait at most BULKUSB_BUS_LIMIT_MS (the vendor request its own limit), then are
 * cancelled. When the bus keeps one even after its cancel, the driver stops waiting and fails
 * the device: the URB and the data block it points into (`data`, when the caller has one)
 * are then the request's, freed when it comes back, and *urb and *data are set to null. */
NTSTATUS BulkUsb_CallUSBD(PDEVICE_OBJECT device, PURB *urb, PVOID *data);
/* The URB is one block with the data it points into. */
NTSTATUS BulkUsb_CallUSBDTimeout(PDEVICE_OBJECT device, PURB *urb, ULONG limitMs, PULONG outcome);
NTSTATUS BulkUsb_GetPortStatus(PDEVICE_OBJECT device, PULONG portStatus);
NTSTATUS BulkUsb_ResetParentPort(PDEVICE_OBJECT device);
NTSTATUS BulkUsb_ControlParentPort(PDEVICE_OBJECT device, ULONG controlCode, ULONG limitMs);
NTSTATUS BulkUsb_ResetDevice(PDEVICE_OBJECT device);

#endif
