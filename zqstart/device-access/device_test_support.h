// Test fixture: the simulated sensor behind the device seam, in virtual time, with the user-facing
// hooks recorded and the process-wide device state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim-sensor/sim_device_platform.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/firmware_download.h"
#include "zqstart/device-access/request_transport.h"

struct SeenHooks {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> messages;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::string> traces;
};
SeenHooks& Seen();
void InstallRecordingHooks();
void ResetDeviceState();

// Raw-code firmware file: header, payload, then the byte-sum checksum.
std::vector<std::uint8_t> MakeFirmwareFile(std::uint32_t kind, std::uint32_t entry,
                                           const std::vector<std::uint8_t>& payload);
std::vector<std::uint8_t> FromHex(const std::string& hex);
// A ready loader image: one write record and the jump, as the loader takes them.
std::vector<std::uint8_t> MakeReadyImage(std::uint16_t address, const std::vector<std::uint8_t>& code);
std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

// Passes every call on to another platform; a test sets a hook to run its own step at a
// chosen moment of a call (before it reaches the platform), which fixes an interleaving.
class HookedPlatform : public DevicePlatform {
 public:
  explicit HookedPlatform(DevicePlatform& inner) : inner_(inner) {}
  std::function<void(std::uint32_t code)> beforeControl;
  std::function<void(PlatformHandle)> beforeCancel;

  PlatformList OpenInterfaceList(const ZqInterfaceClassId& c) override { return inner_.OpenInterfaceList(c); }
  EnumResult InterfaceAt(PlatformList l, std::uint32_t i) override { return inner_.InterfaceAt(l, i); }
  bool InterfacePath(PlatformList l, std::uint32_t i, std::string& p) override { return inner_.InterfacePath(l, i, p); }
  void CloseInterfaceList(PlatformList l) override { inner_.CloseInterfaceList(l); }
  PlatformHandle Open(const std::string& p, OpenForm f) override { return inner_.Open(p, f); }
  bool Read(PlatformHandle h, void* b, std::uint32_t c, std::uint32_t& m) override { return inner_.Read(h, b, c, m); }
  bool Write(PlatformHandle h, const void* b, std::uint32_t c, std::uint32_t& m) override {
    return inner_.Write(h, b, c, m);
  }
  bool Control(PlatformHandle h, std::uint32_t code, void* b, std::uint32_t in, std::uint32_t out,
               std::uint32_t& r) override {
    if (beforeControl) beforeControl(code);
    return inner_.Control(h, code, b, in, out, r);
  }
  bool CancelIo(PlatformHandle h) override {
    if (beforeCancel) beforeCancel(h);
    return inner_.CancelIo(h);
  }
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
  void Pause(std::uint32_t ms) override { inner_.Pause(ms); }
  std::uint32_t TickCount() override { return inner_.TickCount(); }
  PlatformThread StartThread(void (*r)(void*), void* a) override { return inner_.StartThread(r, a); }
  void JoinThread(PlatformThread t) override { inner_.JoinThread(t); }

 private:
  DevicePlatform& inner_;
};

class SimSensorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Downloads a small valid firmware so that the sensor's own firmware runs.
  void StartSensorFirmware();
  // Lets virtual time pass until the sensor reaches stand-by with TI (sending 'D' and 'E').
  void BringToStandBy();
  std::uint16_t PollStatus();

  int expectedOverlaps = 0;  // overlapping transfers a test provokes on purpose
  VirtualClock clock;
  SimDevicePlatform sim{clock};
};
