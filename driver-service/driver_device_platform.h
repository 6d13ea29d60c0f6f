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
#include "zqstart/device-access/forwarding_device_platform.h"

class DriverDevicePlatform final : public ForwardingDevicePlatform {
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

 private:
  struct Handle {
    kh::File* file;
    kh::OperationPtr pending;  // the read or write in flight on it
  };
  // Plugs or unplugs the driver's device as the sensor's script has it (mutex_ held).
  void FollowPlug();
  // Idle detection: the harness seconds passed since the last tick (mutex_ held).
  void TickIdle();
  void WriteLog();
  Handle* Find(PlatformHandle handle);
  bool Transfer(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved, bool read);
  static bool IsOwn(PlatformHandle handle) { return (handle & kOwnHandle) != 0; }
  static void Watch(void* self);

  static constexpr PlatformHandle kOwnHandle = 0x40000000u;
  kh::SensorAccess& sensor_;
  RequestRecorder& recorder_;
  kh::Mutex mutex_;
  std::map<PlatformHandle, Handle> handles_;
  PlatformHandle nextHandle_ = kOwnHandle | 0x100;
  std::map<PlatformList, std::vector<std::string>> lists_;
  PlatformList nextList_ = 0x500;
  std::uint32_t plugChanges_ = 0;
  std::uint32_t idleTick_ = 0;  // harness ms up to which idle time was counted
  std::FILE* log_ = nullptr;
  std::map<kh::Device*, std::size_t> logged_;  // bus log lines written, by device
  volatile bool stopping_ = false;
  std::uintptr_t watcher_ = 0;
};
