// What the harness's own units share: the routines that stand in for the kernel's exports
// (kh_imports.cpp points the driver's imports at them) and the I/O manager's inner steps.
#pragma once

#include <map>
#include <string>

#include "kernel-harness/kernel_harness.h"

namespace kh {

// A user request as the I/O manager builds it.
struct Request {
  void* buffer = nullptr;  // reads and writes: the caller's memory (direct I/O)
  ULONG length = 0;
  ULONG code = 0;          // control codes (buffered)
  const void* in = nullptr;
  ULONG inLength = 0;
  void* out = nullptr;
  ULONG outLength = 0;
};

struct Interface {
  PDEVICE_OBJECT pdo = nullptr;
  bool enabled = false;
};

OperationPtr Submit(PFILE_OBJECT file, PDEVICE_OBJECT device, UCHAR major, const Request& request);
PDRIVER_OBJECT NewDriverObject(PDRIVER_DISPATCH everyEntry);
PDRIVER_DISPATCH DefaultDispatch();
PDEVICE_OBJECT NewDeviceObject(PDRIVER_OBJECT driver, ULONG extensionSize, DEVICE_TYPE type, ULONG characteristics);
bool DeviceDeleted(PDEVICE_OBJECT device);
PFILE_OBJECT NewFileObject(PDEVICE_OBJECT device, const std::wstring& name);
// The bus's driver object, whose every entry is the simulated bus's dispatch.
PDRIVER_OBJECT BusDriverObject();
Interface* FindInterface(const std::wstring& link);
std::map<std::wstring, Interface>& Interfaces();
// The top of the stack the device is in: where a request for it is sent.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device);
// Requests left outstanding and interfaces left enabled; the I/O manager starts afresh.
std::vector<std::string> TakeIoProblems();

// From the Plug and Play manager: what the device being added is scripted to do.
NTSTATUS NextCreateDeviceStatus();
bool AttachFails();
std::wstring InterfaceLinkFor(PDEVICE_OBJECT pdo, std::size_t chars);
PULONG RegisterIdle(ULONG conservation, ULONG performance, DEVICE_POWER_STATE state);
// True when PoStartNextPowerIrp was called for the power request.
bool PowerStarted(PIRP irp);
// A device set-power request of the power manager's to the stack above the physical device
// object, sent on the calling thread (or, when another power request of the device is active
// or `onCallerThread` is false, from a thread of the manager's once it may go); the callback
// (if any) runs when it completes.
NTSTATUS RequestDevicePower(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE state, PREQUEST_POWER_COMPLETE callback,
                            PVOID context, bool onCallerThread);
// PoStartNextPowerIrp, or the completion, for a power request: the device's next one may go.
void PowerIrpStarted(PIRP irp);
void JoinPowerThreads();

}  // namespace kh

extern "C" {
NTSTATUS FASTCALL Kh_IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
VOID FASTCALL Kh_IofCompleteRequest(PIRP irp, CCHAR boost);
BOOLEAN NTAPI Kh_IoCancelIrp(PIRP irp);
PIRP NTAPI Kh_IoAllocateIrp(CCHAR stackSize, BOOLEAN charge);
VOID NTAPI Kh_IoFreeIrp(PIRP irp);
PIRP NTAPI Kh_IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG inLength, PVOID out,
                                            ULONG outLength, BOOLEAN internal, PKEVENT event,
                                            PIO_STATUS_BLOCK ioStatus);
NTSTATUS NTAPI Kh_IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                                 ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
VOID NTAPI Kh_IoDeleteDevice(PDEVICE_OBJECT device);
PDEVICE_OBJECT NTAPI Kh_IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
VOID NTAPI Kh_IoDetachDevice(PDEVICE_OBJECT target);
VOID NTAPI Kh_IoInvalidateDeviceState(PDEVICE_OBJECT pdo);
NTSTATUS NTAPI Kh_IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, CONST GUID* guid, PUNICODE_STRING reference,
                                            PUNICODE_STRING link);
NTSTATUS NTAPI Kh_IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable);
VOID NTAPI Kh_RtlInitUnicodeString(PUNICODE_STRING string, PCWSTR source);
VOID NTAPI Kh_RtlFreeUnicodeString(PUNICODE_STRING string);
NTSTATUS NTAPI Kh_PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
VOID NTAPI Kh_PoStartNextPowerIrp(PIRP irp);
NTSTATUS NTAPI Kh_PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                                    PREQUEST_POWER_COMPLETE callback, PVOID context, PIRP* irp);
PULONG NTAPI Kh_PoRegisterDeviceForIdleDetection(PDEVICE_OBJECT device, ULONG conservation, ULONG performance,
                                                 DEVICE_POWER_STATE state);
VOID NTAPI Kh_KeInitializeSpinLock(PKSPIN_LOCK lock);
KIRQL FASTCALL Kh_KfAcquireSpinLock(PKSPIN_LOCK lock);
VOID FASTCALL Kh_KfReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old);
KIRQL NTAPI Kh_KeGetCurrentIrql();
VOID NTAPI Kh_KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG NTAPI Kh_KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
VOID NTAPI Kh_KeClearEvent(PRKEVENT event);
LONG NTAPI Kh_KeResetEvent(PRKEVENT event);
NTSTATUS NTAPI Kh_KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                        PLARGE_INTEGER timeout);
PVOID NTAPI Kh_ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
VOID NTAPI Kh_ExFreePool(PVOID block);
PURB NTAPI Kh_USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR descriptor, PUSHORT size);
PUSB_INTERFACE_DESCRIPTOR NTAPI Kh_USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR descriptor,
                                                                      PVOID start, LONG number, LONG alternate,
                                                                      LONG interfaceClass, LONG subClass,
                                                                      LONG protocol);
}
