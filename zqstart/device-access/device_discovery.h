// Finding the sensor's device interface and the three handles every exchange travels over.
#pragma once

#include <atomic>
#include <cstdint>

#include "zqstart/device-access/device_platform.h"

// Thread rule: opened and closed only by the thread that holds the device (the bring-up or
// the status poll); other threads only load the handles to cancel I/O on them. DevicePath is
// written and read by the opening thread only.
namespace device_state {
// 0 when closed; a pipe whose open failed holds kInvalidPlatformHandle until the next close.
// Atomic because the watchdog and the transfer dialog cancel I/O on them from other threads.
extern std::atomic<PlatformHandle> DeviceHandle;
extern std::atomic<PlatformHandle> ReadPipeHandle;
extern std::atomic<PlatformHandle> WritePipeHandle;

// Path of the interface that opened last; after OpenSensorDevice, the write pipe's path.
constexpr std::size_t kDevicePathSize = 1024;
extern char DevicePath[kDevicePathSize];
}  // namespace device_state

PlatformHandle FindAndOpenDevice(const ZqInterfaceClassId& interfaceClass, char* pathBuffer);
PlatformHandle OpenInterfaceDevice(PlatformList list, std::uint32_t index, char* pathBuffer);
int GetUsbDeviceFileName(const ZqInterfaceClassId& interfaceClass, char* pathBuffer);
PlatformHandle OpenDeviceHandle();
PlatformHandle OpenPipe(const char* pipeName);
// The value is not used (callers pass 1230, the sensor's vendor identifier).
int OpenSensorDevice(std::uint32_t unused);
int CloseSensorDevice();

// Cancels the I/O pending on each of the three handles that is open, from any thread.
// Returns false when the platform cannot cancel another thread's I/O (the caller must then
// abandon the blocked thread).
bool CancelPendingDeviceIo();
