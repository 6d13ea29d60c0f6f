// Test fixture: the simulated sensor behind the device seam, in virtual time, with the user-facing
// hooks recorded and the process-wide device state reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim-sensor/sim_device_platform.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/firmware_download.h"
#include "zqstart/device-access/forwarding_device_platform.h"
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
// The suite's own temporary folder, and a file of these bytes written into it.
const std::filesystem::path& TestFolder();
std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes);

// Passes every call on to another platform; a test sets a hook to run its own step at a
// chosen moment of a call (before it reaches the platform), which fixes an interleaving.
class HookedPlatform : public ForwardingDevicePlatform {
 public:
  using ForwardingDevicePlatform::ForwardingDevicePlatform;
  std::function<void(std::uint32_t code)> beforeControl;
  std::function<void(PlatformHandle)> beforeCancel;

  bool Control(PlatformHandle h, std::uint32_t code, void* b, std::uint32_t in, std::uint32_t out,
               std::uint32_t& r) override {
    if (beforeControl) beforeControl(code);
    return inner_.Control(h, code, b, in, out, r);
  }
  bool CancelIo(PlatformHandle h) override {
    if (beforeCancel) beforeCancel(h);
    return inner_.CancelIo(h);
  }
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
