// The service's device seam over the USB bulk driver (zqstart-drv.exe, a test build): every
// discovery, open, control code, read and write goes to the kernel harness's I/O manager,
// which calls the linked driver, which talks to the simulated bus in front of the simulated
// sensor's model. The rest of the seam (port census, device node walk, pauses, threads,
// text conversion) is the simulated sensor's own.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "driver-service/request_recorder.h"
#include "kernel-harness/kernel_harness.h"
#include "zqstart/device-access/device_platform.h"

class DriverDevicePlatform final : public DevicePlatform {
 public:
  // `rest` answers what is not the driver's; `sensor` is the model the bus talks to.
  DriverDevicePlatform(DevicePlatform& rest, kh::SensorAccess& sensor, RequestRecorder& recorder);
  ~DriverDevicePlatform() override;
  // Appends the bus's requests and every fault the harness finds to this file.
  void LogTo(const std::string& path);

  PlatformList OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) override;
  EnumResult InterfaceAt(PlatformList list, std::uint32_t index) override;
  bool InterfacePath(PlatformList list, std::uint32_t index, std::string& path) override;
  void CloseInterfaceList(PlatformList list) override;
  PlatformHandle Open(const std::string& path, OpenForm form) override;
  bool Read(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved) override;
  bool Write(PlatformHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& moved) override;
  bool Control(PlatformHandle handle, std::uint32_t code, void* buffer, std::uint32_t inLength,
               std::uint32_t outLength, std::uint32_t& returned) override;
  bool CancelIo(PlatformHandle handle) override;
  void Close(PlatformHandle handle) override;
  std::uint32_t LastError() override;
  bool WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) override {
    return rest_.WideToAnsi(text, length, out);
  }
  PlatformList OpenNodeList() override { return rest_.OpenNodeList(); }
  EnumResult NodeAt(PlatformList list, std::uint32_t index) override { return rest_.NodeAt(list, index); }
  bool NodeClassHidden(PlatformList list, std::uint32_t index) override { return rest_.NodeClassHidden(list, index); }
  PropertyResult NodeProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                              std::vector<std::uint8_t>& buffer, std::uint32_t& required) override {
    return rest_.NodeProperty(list, index, property, buffer, required);
  }
  bool SetNodeStateChange(PlatformList list, std::uint32_t index, std::uint32_t stateChange) override {
    return rest_.SetNodeStateChange(list, index, stateChange);
  }
  void CallNodeInstaller(PlatformList list, std::uint32_t index) override { rest_.CallNodeInstaller(list, index); }
  void CloseNodeList(PlatformList list) override { rest_.CloseNodeList(list); }
  std::uintptr_t ShowWaitCursor() override { return rest_.ShowWaitCursor(); }
  void RestoreCursor(std::uintptr_t previous) override { rest_.RestoreCursor(previous); }
  void Beep() override { rest_.Beep(); }
  void Pause(std::uint32_t milliseconds) override { rest_.Pause(milliseconds); }
  std::uint32_t TickCount() override { return rest_.TickCount(); }
  PlatformThread StartThread(void (*routine)(void*), void* argument) override {
    return rest_.StartThread(routine, argument);
  }
  void JoinThread(PlatformThread thread) override { rest_.JoinThread(thread); }

 private:
  struct Handle {
    kh::File* file;
    kh::OperationPtr pending;  // the read or write in flight on it
  };
  // Plugs or unplugs the driver's device as the sensor's script has it (mutex_ held).
  void FollowPlug();
  void WriteLog();
  Handle* Find(PlatformHandle handle);
  bool Transfer(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved, bool read);
  static bool IsOwn(PlatformHandle handle) { return (handle & kOwnHandle) != 0; }
  static void Watch(void* self);

  static constexpr PlatformHandle kOwnHandle = 0x40000000u;
  DevicePlatform& rest_;
  kh::SensorAccess& sensor_;
  RequestRecorder& recorder_;
  kh::Mutex mutex_;
  std::map<PlatformHandle, Handle> handles_;
  PlatformHandle nextHandle_ = kOwnHandle | 0x100;
  std::map<PlatformList, std::vector<std::string>> lists_;
  PlatformList nextList_ = 0x500;
  std::uint32_t plugChanges_ = 0;
  std::FILE* log_ = nullptr;
  std::map<kh::Device*, std::size_t> logged_;  // bus log lines written, by device
  volatile bool stopping_ = false;
  std::uintptr_t watcher_ = 0;
};
