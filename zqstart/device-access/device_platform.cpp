#include "zqstart/device-access/device_platform.h"

#include <cstdio>

namespace {

DevicePlatform* activePlatform = nullptr;

// The one platform that answers when no backend registered: nothing is present.
class AbsentPlatform final : public DevicePlatform {
 public:
  PlatformList OpenInterfaceList(const ZqInterfaceClassId&) override { return 0; }
  EnumResult InterfaceAt(PlatformList, std::uint32_t) override { return EnumResult::NoMoreItems; }
  bool InterfacePath(PlatformList, std::uint32_t, std::string&) override { return false; }
  void CloseInterfaceList(PlatformList) override {}
  PlatformHandle Open(const std::string&, OpenForm) override { return kInvalidPlatformHandle; }
  bool Read(PlatformHandle, void*, std::uint32_t, std::uint32_t& moved) override { moved = 0; return false; }
  bool Write(PlatformHandle, const void*, std::uint32_t, std::uint32_t& moved) override { moved = 0; return false; }
  bool Control(PlatformHandle, std::uint32_t, void*, std::uint32_t, std::uint32_t, std::uint32_t& returned) override {
    returned = 0;
    return false;
  }
  bool CancelIo(PlatformHandle) override { return true; }
  void Close(PlatformHandle) override {}
  std::uint32_t LastError() override { return 2; }
  bool WideToAnsi(const std::uint16_t*, std::size_t, std::string&) override { return false; }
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

void ShowNothing(std::uint16_t, std::uint16_t) {}
void BoxToOutput(const char* text, const char* caption) { std::printf("%s: %s\n", caption, text); }
void TraceToOutput(const char* text) { std::fputs(text, stdout); }
void TraceNowhere(const char*) {}

}  // namespace

DevicePlatform& Platform() {
  static AbsentPlatform absent;
  return activePlatform ? *activePlatform : absent;
}

void SetDevicePlatform(DevicePlatform* platform) { activePlatform = platform; }

DeviceAccessHooks& DeviceHooks() {
  static DeviceAccessHooks hooks{ShowNothing, BoxToOutput, TraceToOutput, TraceNowhere};
  return hooks;
}
