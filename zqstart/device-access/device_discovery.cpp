/*
 * Finds the sensor by walking the platform's list of device interfaces and keeps three handles to
 * it: one for control and two pipes. OpenSensorDevice opens the control handle first, then each
 * pipe through OpenPipe, which looks the interface up again to get its path and adds the pipe
 * name. Closing and cancelling go over the same three atomics under one lock, so that a cancel
 * from another thread cannot meet a half-done close. System calls go through Platform(), trace
 * lines and messages through DeviceHooks().
 */
#include "zqstart/device-access/device_discovery.h"

#include <cstdio>
#include <cstring>

#include "common/service-codes/service_codes.h"
#include "common/threads/short_lock.h"

using namespace device_state;

namespace device_state {
std::atomic<PlatformHandle> DeviceHandle{0};
std::atomic<PlatformHandle> ReadPipeHandle{0};
std::atomic<PlatformHandle> WritePipeHandle{0};
char DevicePath[kDevicePathSize];
}  // namespace device_state

namespace {

// Room kept behind a device path for "\" and a pipe name.
constexpr std::size_t kPipeSuffixRoom = 1 + sizeof(READ_PIPE_NAME);

// The format takes the text first and the number second; a format that uses only the text leaves
// the number unread, which printf allows. Too long a line is cut, not overrun.
void Trace(const char* format, const char* text, unsigned long number = 0) {
  char line[kDevicePathSize + 64];
  std::snprintf(line, sizeof line, format, text, number);
  DeviceHooks().trace(line);
}

// A control handle whose pipes do not open is reported once per loss, not at every reopen.
bool pipeLossReported = false;
bool pipeMessageAllowed = true;

bool IsOpen(PlatformHandle handle) { return handle != 0 && handle != kInvalidPlatformHandle; }

// Held from loading a handle to cancelling on it, and from taking a handle to closing it:
// a cancel can never reach a value that was closed meanwhile and handed to another open.
ShortLock& HandleCloseLock() {
  static ShortLock lock;
  return lock;
}

}  // namespace

PlatformHandle OpenInterfaceDevice(PlatformList list, std::uint32_t index, char* pathBuffer) {
  std::string path;
  if (!Platform().InterfacePath(list, index, path)) return kInvalidPlatformHandle;
  // A path without room for a pipe name counts as an interface that does not open.
  if (path.size() + kPipeSuffixRoom >= kDevicePathSize) return kInvalidPlatformHandle;
  std::memcpy(pathBuffer, path.c_str(), path.size() + 1);
  Trace("Attempting to open %s\n", pathBuffer);
  PlatformHandle handle = Platform().Open(path, OpenForm::SensorReadWrite);
  if (handle == kInvalidPlatformHandle) Trace("FAILED to open %s\n", pathBuffer);
  return handle;
}

PlatformHandle FindAndOpenDevice(const ZqInterfaceClassId& interfaceClass, char* pathBuffer) {
  DevicePlatform& platform = Platform();
  PlatformList list = platform.OpenInterfaceList(interfaceClass);
  if (list == 0) return kInvalidPlatformHandle;
  PlatformHandle result = kInvalidPlatformHandle;
  for (std::uint32_t index = 0;; ++index) {
    EnumResult item = platform.InterfaceAt(list, index);
    if (item == EnumResult::NoMoreItems) break;
    // An entry that cannot be read is skipped; only NoMoreItems or a successful open ends the
    // walk.
    if (item == EnumResult::Failed) continue;
    result = OpenInterfaceDevice(list, index, pathBuffer);
    if (result != kInvalidPlatformHandle) break;
  }
  platform.CloseInterfaceList(list);
  return result;
}

// Opens the device only to learn its path: the handle is closed again, and pathBuffer, which needs
// room for kDevicePathSize bytes, keeps the path of the interface that opened.
int GetUsbDeviceFileName(const ZqInterfaceClassId& interfaceClass, char* pathBuffer) {
  PlatformHandle handle = FindAndOpenDevice(interfaceClass, pathBuffer);
  if (handle == kInvalidPlatformHandle) return 0;
  Platform().Close(handle);
  return 1;
}

PlatformHandle OpenDeviceHandle() {
  PlatformHandle handle = FindAndOpenDevice(ZQ_CLASS_I82930_BULK, DevicePath);
  if (handle == kInvalidPlatformHandle)
    Trace("Failed to open (%s) = %lu", DevicePath, Platform().LastError());
  else
    Trace("DeviceName = (%s)\n", DevicePath);
  return handle;
}

PlatformHandle OpenPipe(const char* pipeName) {
  // The new search overwrites DevicePath with the bare interface path. Without it, the write
  // pipe's name would be added behind the read pipe's.
  if (!GetUsbDeviceFileName(ZQ_CLASS_I82930_BULK, DevicePath)) {
    DeviceHooks().trace("Failed to GetUsbDeviceFileName\n");
    return kInvalidPlatformHandle;
  }
  std::size_t used = std::strlen(DevicePath);
  std::snprintf(DevicePath + used, kDevicePathSize - used, "\\%s", pipeName);
  PlatformHandle handle = Platform().Open(DevicePath, OpenForm::SensorReadWrite);
  if (handle == kInvalidPlatformHandle) {
    Trace("Failed to open (%s) = %lu", DevicePath, Platform().LastError());
    if (pipeMessageAllowed) DeviceHooks().showMessage(KIND_ERROR, MSG_DEVICE_OPEN_FAILED);
    return kInvalidPlatformHandle;
  }
  DeviceHooks().trace("Opened successfully.\n");
  return handle;
}

// Returns 1 once the control handle is open, even if a pipe did not open; that pipe then holds
// kInvalidPlatformHandle. On 0, DeviceHandle is 0 and no pipe has been tried.
int OpenSensorDevice(std::uint32_t /*unused*/) {
  if (DeviceHandle != 0) CloseSensorDevice();
  PlatformHandle control = OpenDeviceHandle();
  if (control == kInvalidPlatformHandle) return 0;
  DeviceHandle = control;
  pipeMessageAllowed = !pipeLossReported;
  ReadPipeHandle = OpenPipe(READ_PIPE_NAME);
  WritePipeHandle = OpenPipe(WRITE_PIPE_NAME);
  pipeMessageAllowed = true;
  pipeLossReported = ReadPipeHandle == kInvalidPlatformHandle || WritePipeHandle == kInvalidPlatformHandle;
  return 1;
}

int CloseSensorDevice() {
  if (DeviceHandle == 0) return 0;
  for (std::atomic<PlatformHandle>* handle : {&DeviceHandle, &ReadPipeHandle, &WritePipeHandle}) {
    ShortLockHeld held(HandleCloseLock());
    // The handle is taken out before it is closed, so a later close or cancel finds 0 here.
    PlatformHandle value = handle->exchange(0);
    if (IsOpen(value)) Platform().Close(value);
  }
  return 1;
}

bool CancelPendingDeviceIo() {
  bool cancelled = true;
  for (std::atomic<PlatformHandle>* handle : {&DeviceHandle, &ReadPipeHandle, &WritePipeHandle}) {
    ShortLockHeld held(HandleCloseLock());
    PlatformHandle value = handle->load();
    // One failed cancel does not end the loop: the remaining handles are still tried, and the
    // result is false.
    if (IsOpen(value) && !Platform().CancelIo(value)) cancelled = false;
  }
  return cancelled;
}
