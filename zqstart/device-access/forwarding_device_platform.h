// A device platform that passes every call on to another one: the base of platforms that
// change only some of the calls (a test's hooks, the driver's path in the kernel harness).
#pragma once

#include "zqstart/device-access/device_platform.h"

// Derive from this and override just the calls to be changed. An override sees calls made through
// this object; calls the inner platform makes to its own methods do not come back here.
class ForwardingDevicePlatform : public DevicePlatform {
 public:
  // Keeps a reference and takes no ownership, so the inner platform must outlive this object.
  explicit ForwardingDevicePlatform(DevicePlatform& inner) : inner_(inner) {}

  // Lists and handles come from the inner platform and are passed back to it unchanged. An
  // override that returns its own values must therefore also handle the calls that later receive
  // them.
  PlatformList OpenInterfaceList(const ZqInterfaceClassId& c) override { return inner_.OpenInterfaceList(c); }
  EnumResult InterfaceAt(PlatformList l, std::uint32_t i) override { return inner_.InterfaceAt(l, i); }
  bool InterfacePath(PlatformList l, std::uint32_t i, std::string& p) override { return inner_.InterfacePath(l, i, p); }
  void CloseInterfaceList(PlatformList l) override { inner_.CloseInterfaceList(l); }
  PlatformHandle Open(const std::string& p, OpenForm f) override { return inner_.Open(p, f); }
  // The count m is filled by the inner call directly; nothing here sets it first.
  bool Read(PlatformHandle h, void* b, std::uint32_t c, std::uint32_t& m) override { return inner_.Read(h, b, c, m); }
  bool Write(PlatformHandle h, const void* b, std::uint32_t c, std::uint32_t& m) override {
    return inner_.Write(h, b, c, m);
  }
  // One buffer with separate sizes for input and output, both passed on as given.
  bool Control(PlatformHandle h, std::uint32_t code, void* b, std::uint32_t in, std::uint32_t out,
               std::uint32_t& r) override {
    return inner_.Control(h, code, b, in, out, r);
  }
  bool CancelIo(PlatformHandle h) override { return inner_.CancelIo(h); }
  void Close(PlatformHandle h) override { inner_.Close(h); }
  std::uint32_t LastError() override { return inner_.LastError(); }
  bool WideToAnsi(const std::uint16_t* t, std::size_t n, std::string& o) override { return inner_.WideToAnsi(t, n, o); }
  PlatformList OpenNodeList() override { return inner_.OpenNodeList(); }
  EnumResult NodeAt(PlatformList l, std::uint32_t i) override { return inner_.NodeAt(l, i); }
  bool NodeClassHidden(PlatformList l, std::uint32_t i) override { return inner_.NodeClassHidden(l, i); }
  PropertyResult NodeProperty(PlatformList l, std::uint32_t i, std::uint32_t p, std::vector<std::uint8_t>& b,
                              std::uint32_t& r) override {
    return inner_.NodeProperty(l, i, p, b, r);
  }
  bool SetNodeStateChange(PlatformList l, std::uint32_t i, std::uint32_t s) override {
    return inner_.SetNodeStateChange(l, i, s);
  }
  void CallNodeInstaller(PlatformList l, std::uint32_t i) override { inner_.CallNodeInstaller(l, i); }
  void CloseNodeList(PlatformList l) override { inner_.CloseNodeList(l); }
  std::uintptr_t ShowWaitCursor() override { return inner_.ShowWaitCursor(); }
  void RestoreCursor(std::uintptr_t p) override { inner_.RestoreCursor(p); }
  void Beep() override { inner_.Beep(); }
  // Pause and TickCount are forwarded independently, so replacing one leaves the other on the
  // inner platform's time.
  void Pause(std::uint32_t ms) override { inner_.Pause(ms); }
  std::uint32_t TickCount() override { return inner_.TickCount(); }
  // The thread value belongs to the inner platform; an override here needs a matching JoinThread.
  PlatformThread StartThread(void (*r)(void*), void* a) override { return inner_.StartThread(r, a); }
  void JoinThread(PlatformThread t) override { inner_.JoinThread(t); }

 protected:
  // Protected so that an override can do its own work and then call the inner platform.
  DevicePlatform& inner_;
};
