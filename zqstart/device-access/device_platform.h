// The one seam between device access and the platform. Everything the device access, the
// firmware download, the port census and the device node restart ask of the system goes
// through DevicePlatform: the Win32 backend (zqstart.exe) calls the real functions and holds
// no logic; the simulated sensor (zqstart-sim.exe and the native tests) answers the same calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/driver-interface/driver_interface.h"

// A platform handle as a number: 0 is "none" (closed), kInvalidPlatformHandle is the
// platform's invalid-handle value (a failed open).
using PlatformHandle = std::uintptr_t;
constexpr PlatformHandle kInvalidPlatformHandle = ~PlatformHandle(0);

// A list of device interfaces or device nodes; 0 when it cannot be had.
using PlatformList = std::uintptr_t;
using PlatformThread = std::uintptr_t;

enum class EnumResult { Item, NoMoreItems, Failed };
enum class PropertyResult { Ok, InsufficientBuffer, Failed };

// How a handle is opened.
enum class OpenForm {
  // Read and write access, shared for reading and writing, existing object, synchronous.
  SensorReadWrite,
  // Write access, write sharing, existing object: host controllers and hubs of the census.
  CensusWrite,
};

// Device node properties read by the node walk (the platform's SPDRP_* numbers).
constexpr std::uint32_t kNodeFriendlyName = 12;
constexpr std::uint32_t kNodeDeviceDesc = 0;
constexpr std::uint32_t kNodeClass = 7;
constexpr std::uint32_t kNodeClassGuid = 8;
// State changes of a property change (DICS_*).
constexpr std::uint32_t kNodeEnable = 1;
constexpr std::uint32_t kNodeDisable = 2;

constexpr std::uint32_t kErrorNoMoreItems = 259;
constexpr std::uint32_t kErrorInsufficientBuffer = 122;

class DevicePlatform {
 public:
  virtual ~DevicePlatform() = default;

  // Present device interfaces of a class, taken by index.
  virtual PlatformList OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) = 0;
  // Item: an interface at this index; NoMoreItems past the end; Failed skips the index.
  virtual EnumResult InterfaceAt(PlatformList list, std::uint32_t index) = 0;
  // The interface's device path (from its detail record); false when it cannot be had.
  virtual bool InterfacePath(PlatformList list, std::uint32_t index, std::string& path) = 0;
  virtual void CloseInterfaceList(PlatformList list) = 0;

  // Open by path; kInvalidPlatformHandle on failure (LastError tells why).
  virtual PlatformHandle Open(const std::string& path, OpenForm form) = 0;
  // Synchronous transfers; false when the call failed, else the bytes moved in `moved`.
  virtual bool Read(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved) = 0;
  virtual bool Write(PlatformHandle handle, const void* buffer, std::uint32_t count,
                     std::uint32_t& moved) = 0;
  // A device control request with one buffer serving as input and output.
  virtual bool Control(PlatformHandle handle, std::uint32_t code, void* buffer, std::uint32_t inLength,
                       std::uint32_t outLength, std::uint32_t& returned) = 0;
  // Cancels the I/O pending on the handle from any thread; false when the platform cannot
  // cancel another thread's I/O.
  virtual bool CancelIo(PlatformHandle handle) = 0;
  virtual void Close(PlatformHandle handle) = 0;
  virtual std::uint32_t LastError() = 0;
  // UTF-16 text (without terminator) to the ANSI code page; false when it cannot be converted.
  virtual bool WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) = 0;

  // Present device nodes of all setup classes.
  virtual PlatformList OpenNodeList() = 0;
  virtual EnumResult NodeAt(PlatformList list, std::uint32_t index) = 0;
  // True when the node's setup class key opens and holds the value "NoDisplayClass".
  virtual bool NodeClassHidden(PlatformList list, std::uint32_t index) = 0;
  // Reads a node property into `buffer` (its size is the buffer given); `required` receives the
  // size the platform asks for when it answers InsufficientBuffer.
  virtual PropertyResult NodeProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                                      std::vector<std::uint8_t>& buffer, std::uint32_t& required) = 0;
  // Fetches the node and sets the class-install parameters of a property change (global scope,
  // profile 0); false when either fails.
  virtual bool SetNodeStateChange(PlatformList list, std::uint32_t index, std::uint32_t stateChange) = 0;
  // Calls the class installer for the property change.
  virtual void CallNodeInstaller(PlatformList list, std::uint32_t index) = 0;
  virtual void CloseNodeList(PlatformList list) = 0;
  virtual std::uintptr_t ShowWaitCursor() = 0;
  virtual void RestoreCursor(std::uintptr_t previous) = 0;

  virtual void Beep() = 0;
  virtual void Pause(std::uint32_t milliseconds) = 0;
  virtual std::uint32_t TickCount() = 0;
  // Threads of the device access (the code-revision reader); 0 when none could be started.
  virtual PlatformThread StartThread(void (*routine)(void*), void* argument) = 0;
  virtual void JoinThread(PlatformThread thread) = 0;
};

// A platform where nothing is present and nothing opens; the base of test fakes.
class NullDevicePlatform : public DevicePlatform {
 public:
  PlatformList OpenInterfaceList(const ZqInterfaceClassId&) override { return 0; }
  EnumResult InterfaceAt(PlatformList, std::uint32_t) override { return EnumResult::NoMoreItems; }
  bool InterfacePath(PlatformList, std::uint32_t, std::string&) override { return false; }
  void CloseInterfaceList(PlatformList) override {}
  PlatformHandle Open(const std::string&, OpenForm) override { return kInvalidPlatformHandle; }
  bool Read(PlatformHandle, void*, std::uint32_t, std::uint32_t& moved) override { return (moved = 0), false; }
  bool Write(PlatformHandle, const void*, std::uint32_t, std::uint32_t& moved) override { return (moved = 0), false; }
  bool Control(PlatformHandle, std::uint32_t, void*, std::uint32_t, std::uint32_t, std::uint32_t& returned) override {
    return (returned = 0), false;
  }
  bool CancelIo(PlatformHandle) override { return true; }
  void Close(PlatformHandle) override {}
  std::uint32_t LastError() override { return 2; }
  bool WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) override {
    out.assign(text, text + length);  // enough for the ASCII names of tests
    return true;
  }
  PlatformList OpenNodeList() override { return 0; }
  EnumResult NodeAt(PlatformList, std::uint32_t) override { return EnumResult::NoMoreItems; }
  bool NodeClassHidden(PlatformList, std::uint32_t) override { return false; }
  PropertyResult NodeProperty(PlatformList, std::uint32_t, std::uint32_t, std::vector<std::uint8_t>&,
                              std::uint32_t&) override {
    return PropertyResult::Failed;
  }
  bool SetNodeStateChange(PlatformList, std::uint32_t, std::uint32_t) override { return false; }
  void CallNodeInstaller(PlatformList, std::uint32_t) override {}
  void CloseNodeList(PlatformList) override {}
  std::uintptr_t ShowWaitCursor() override { return 0; }
  void RestoreCursor(std::uintptr_t) override {}
  void Beep() override {}
  void Pause(std::uint32_t) override {}
  std::uint32_t TickCount() override { return 0; }
  PlatformThread StartThread(void (*)(void*), void*) override { return 0; }
  void JoinThread(PlatformThread) override {}
};

// The platform in use. The backend linked into the program registers itself at start-up;
// tests set their own.
DevicePlatform& Platform();
void SetDevicePlatform(DevicePlatform* platform);

// What device access tells the user and the trace. The service binds these to its coded
// messages and message boxes; tests observe them.
struct DeviceAccessHooks {
  void (*showMessage)(std::uint16_t kind, std::uint16_t code);
  void (*showBox)(const char* text, const char* caption);  // OK button, no owner, waits
  void (*trace)(const char* text);                         // the trace of the device access
  void (*traceText)(const char* text);                     // the firmware download's trace hook
};
DeviceAccessHooks& DeviceHooks();
