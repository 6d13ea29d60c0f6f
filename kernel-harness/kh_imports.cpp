// The driver calls the kernel through import pointers (__imp__Name@N); here they point at
// the harness's routines, so the very objects of the .sys link into a test program.
#include "kernel-harness/kh_internals.h"

// Defines one pointer variable per imported kernel routine and fills it with the address of the
// matching Kh_ function. An asm label gives each variable the exact linker name the driver's
// objects refer to, so an indirect call through that name lands in the harness. The cast to void*
// drops the function's type, so the compiler cannot notice a routine whose parameters or calling
// convention differ from what the symbol promises.
#define KH_IMPORT(variable, symbol, routine) \
  extern "C" void* variable __asm__(symbol); \
  void* variable = reinterpret_cast<void*>(&routine)

// The leading @ after __imp_ marks a fastcall routine, whose first two arguments travel in
// registers. The Kh_ function must be FASTCALL too, or it would look for them on the stack.
KH_IMPORT(kh_IofCallDriver, "__imp_@IofCallDriver@8", Kh_IofCallDriver);
KH_IMPORT(kh_IofCompleteRequest, "__imp_@IofCompleteRequest@8", Kh_IofCompleteRequest);
// An underscore in place of the @ marks stdcall, where the callee pops its own arguments. A wrong
// parameter list would leave the caller's stack pointer off.
KH_IMPORT(kh_IoAllocateIrp, "__imp__IoAllocateIrp@8", Kh_IoAllocateIrp);
KH_IMPORT(kh_IoFreeIrp, "__imp__IoFreeIrp@4", Kh_IoFreeIrp);
KH_IMPORT(kh_IoBuildDeviceIoControlRequest, "__imp__IoBuildDeviceIoControlRequest@36", Kh_IoBuildDeviceIoControlRequest);
KH_IMPORT(kh_IoCancelIrp, "__imp__IoCancelIrp@4", Kh_IoCancelIrp);
KH_IMPORT(kh_IoCreateDevice, "__imp__IoCreateDevice@28", Kh_IoCreateDevice);
KH_IMPORT(kh_IoDeleteDevice, "__imp__IoDeleteDevice@4", Kh_IoDeleteDevice);
KH_IMPORT(kh_IoAttachDeviceToDeviceStack, "__imp__IoAttachDeviceToDeviceStack@8", Kh_IoAttachDeviceToDeviceStack);
KH_IMPORT(kh_IoDetachDevice, "__imp__IoDetachDevice@4", Kh_IoDetachDevice);
KH_IMPORT(kh_IoInvalidateDeviceState, "__imp__IoInvalidateDeviceState@4", Kh_IoInvalidateDeviceState);
KH_IMPORT(kh_IoRegisterDeviceInterface, "__imp__IoRegisterDeviceInterface@16", Kh_IoRegisterDeviceInterface);
KH_IMPORT(kh_IoSetDeviceInterfaceState, "__imp__IoSetDeviceInterfaceState@8", Kh_IoSetDeviceInterfaceState);
KH_IMPORT(kh_RtlFreeUnicodeString, "__imp__RtlFreeUnicodeString@4", Kh_RtlFreeUnicodeString);
KH_IMPORT(kh_RtlInitUnicodeString, "__imp__RtlInitUnicodeString@8", Kh_RtlInitUnicodeString);
KH_IMPORT(kh_PoCallDriver, "__imp__PoCallDriver@8", Kh_PoCallDriver);
KH_IMPORT(kh_PoStartNextPowerIrp, "__imp__PoStartNextPowerIrp@4", Kh_PoStartNextPowerIrp);
// The number after the last @ is the bytes of arguments, each rounded up to four: six parameters
// give 24, though the minor code is a single UCHAR.
KH_IMPORT(kh_PoRequestPowerIrp, "__imp__PoRequestPowerIrp@24", Kh_PoRequestPowerIrp);
KH_IMPORT(kh_PoRegisterDeviceForIdleDetection, "__imp__PoRegisterDeviceForIdleDetection@16",
          Kh_PoRegisterDeviceForIdleDetection);
KH_IMPORT(kh_KeInitializeSpinLock, "__imp__KeInitializeSpinLock@4", Kh_KeInitializeSpinLock);
KH_IMPORT(kh_KfAcquireSpinLock, "__imp_@KfAcquireSpinLock@4", Kh_KfAcquireSpinLock);
KH_IMPORT(kh_KfReleaseSpinLock, "__imp_@KfReleaseSpinLock@8", Kh_KfReleaseSpinLock);
KH_IMPORT(kh_KeGetCurrentIrql, "__imp__KeGetCurrentIrql@0", Kh_KeGetCurrentIrql);
KH_IMPORT(kh_KeInitializeEvent, "__imp__KeInitializeEvent@12", Kh_KeInitializeEvent);
KH_IMPORT(kh_KeSetEvent, "__imp__KeSetEvent@12", Kh_KeSetEvent);
KH_IMPORT(kh_KeClearEvent, "__imp__KeClearEvent@4", Kh_KeClearEvent);
KH_IMPORT(kh_KeResetEvent, "__imp__KeResetEvent@4", Kh_KeResetEvent);
KH_IMPORT(kh_KeWaitForSingleObject, "__imp__KeWaitForSingleObject@20", Kh_KeWaitForSingleObject);
KH_IMPORT(kh_ExAllocatePoolWithTag, "__imp__ExAllocatePoolWithTag@12", Kh_ExAllocatePoolWithTag);
KH_IMPORT(kh_ExFreePool, "__imp__ExFreePool@4", Kh_ExFreePool);
KH_IMPORT(kh_USBD_CreateConfigurationRequest, "__imp__USBD_CreateConfigurationRequest@8",
          Kh_USBD_CreateConfigurationRequest);
KH_IMPORT(kh_USBD_ParseConfigurationDescriptorEx, "__imp__USBD_ParseConfigurationDescriptorEx@28",
          Kh_USBD_ParseConfigurationDescriptorEx);

// The kernel's interlocked exports, which the driver imports from ntoskrnl as fastcall.
extern "C" LONG FASTCALL Kh_InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
// Returns the value after the change, so the caller that takes a count from 1 to 0 is the one that
// sees 0.
extern "C" LONG FASTCALL Kh_InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
KH_IMPORT(kh_InterlockedIncrement, "__imp_@InterlockedIncrement@4", Kh_InterlockedIncrement);
KH_IMPORT(kh_InterlockedDecrement, "__imp_@InterlockedDecrement@4", Kh_InterlockedDecrement);
// Unlike the two above, this returns the value that was there before.
extern "C" LONG FASTCALL Kh_InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
KH_IMPORT(kh_InterlockedExchange, "__imp_@InterlockedExchange@8", Kh_InterlockedExchange);
