/*
 * Runs the device access code against a simulated sensor in virtual time and records the messages,
 * boxes and traces it would have shown. Each test starts by putting the simulator behind the
 * platform seam and only then resets the process-wide state, because the reset closes handles
 * through that platform; teardown resets before it takes the simulator away. The firmware builders
 * produce the bytes that the download accepts, and status polling and the walk to stand-by work
 * over the pipes opened after such a download.
 */
#include "zqstart/device-access/device_test_support.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "tests/native/temp_folder.h"

using namespace loader_state;
using namespace device_state;
using namespace sensor_state;
using namespace transport_state;

namespace {

// The lock covers the recording only. Tests read the lists without it, so they must join their
// threads first.
std::mutex seenMutex;  // hooks run on any thread

void RecordMessage(std::uint16_t kind, std::uint16_t code) {
  std::lock_guard<std::mutex> lock(seenMutex);
  Seen().messages.push_back({kind, code});
}
void RecordBox(const char* text, const char* caption) {
  std::lock_guard<std::mutex> lock(seenMutex);
  Seen().boxes.push_back({text, caption});
}
void RecordTrace(const char* text) {
  std::lock_guard<std::mutex> lock(seenMutex);
  Seen().traces.push_back(text);
}

}  // namespace

SeenHooks& Seen() {
  static SeenHooks seen;
  return seen;
}

void InstallRecordingHooks() {
  Seen() = SeenHooks();
  // Both trace hooks feed the same list, so device access and firmware download lines appear there
  // in call order.
  DeviceHooks() = {RecordMessage, RecordBox, RecordTrace, RecordTrace};
}

void ResetDeviceState() {
  // The handles are closed while their values are still known; zeroing them first would leave them
  // open in the platform.
  CloseSensorDevice();
  CloseControllerHandle();
  DeviceHandle = ReadPipeHandle = WritePipeHandle = 0;
  UsbBusy = 0;
  code_rev = 255;
  OsFamily = 2;
  SensorFamily = kNoSensorFamily;
  SensorIdentity = {};
  StatusWord = BatteryWord = TemperatureWord = kNoStatus;
  HighResolutionActive = 1;
}

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  std::string digits;
  for (char c : hex)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  // Digits are taken in pairs after everything else has been dropped, so "02 01" gives two bytes
  // and a single digit left at the end is ignored.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(std::uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::vector<std::uint8_t> MakeFirmwareFile(std::uint32_t kind, std::uint32_t entry,
                                           const std::vector<std::uint8_t>& payload) {
  // The 16-byte header holds the payload length at 0, the entry at 8 and the kind at 12. The
  // checksum covers the payload alone, so a 6-byte payload makes a file of 16 + 6 + 4 = 26 bytes.
  std::vector<std::uint8_t> file(16, 0);
  PutLe32(&file[0], std::uint32_t(payload.size()));
  PutLe32(&file[8], entry);
  PutLe32(&file[12], kind);
  file.insert(file.end(), payload.begin(), payload.end());
  std::uint8_t sum[4];
  PutLe32(sum, FirmwareChecksum(payload.data(), payload.size()));
  file.insert(file.end(), sum, sum + 4);
  return file;
}

std::vector<std::uint8_t> MakeReadyImage(std::uint16_t address, const std::vector<std::uint8_t>& code) {
  std::vector<std::uint8_t> image(7 + code.size() + 7, 0);
  PutLe16(&image[0], kScanSignature);
  // The record length counts the two address bytes as well as the code: three code bytes give 5.
  // The jump record carries only an address, hence its length of 2.
  PutLe16(&image[2], std::uint16_t(code.size() + 2));
  image[4] = SCAN_WRITE;
  PutLe16(&image[5], address);
  std::copy(code.begin(), code.end(), image.begin() + 7);
  std::uint8_t* jump = &image[7 + code.size()];
  PutLe16(jump, kScanSignature);
  PutLe16(jump + 2, 2);
  jump[4] = SCAN_JUMP;
  PutLe16(jump + 5, address);
  return image;
}

const std::filesystem::path& TestFolder() {
  static const zq::TempFolder folder("zq-device");  // removed when the suite ends
  return folder.path();
}

std::string WriteTempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  const std::string path = (TestFolder() / name).string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path);
  const bool whole = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and
  // because buffered bytes may fail to reach the disk only at that point.
  if (std::fclose(file) != 0 || !whole) throw std::runtime_error("cannot write " + path);
  return path;
}

void SimSensorTest::SetUp() {
  SetDevicePlatform(&sim);
  InstallRecordingHooks();
  ResetDeviceState();
}

void SimSensorTest::TearDown() {
  EXPECT_EQ(sim.OverlapViolations(), expectedOverlaps) << "two transfers overlapped on the device";
  ResetDeviceState();
  SetDevicePlatform(nullptr);
}

void SimSensorTest::StartSensorFirmware() {
  std::string path = WriteTempFile("fw.bin", MakeFirmwareFile(0, 0x0100, FromHex("02 01 00 75 81 30")));
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(DownloadFirmware(path.c_str()), 0);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
}

std::uint16_t SimSensorTest::PollStatus() {
  std::uint8_t reply[6] = {};
  if (!PipeRequest(SENSOR_STATUS, 0, 0, kStatusRequestLength, reply)) return kNoStatus;
  DecodeStatusReply(reply);
  return StatusWord;
}

void SimSensorTest::BringToStandBy() {
  // At most 200 steps of 200 ms, so a sensor that never gets ready fails the test after about 40
  // virtual seconds of stepping.
  for (int cycle = 0; cycle < 200; ++cycle) {
    clock.Advance(200);
    std::uint16_t status = PollStatus();
    if ((status & STATUS_OP_MASK) == STATUS_OP_STAND_BY && (status & STATUS_TI)) return;
    // The settings are sent again on each poll until TI appears, and the resolution only once the
    // sensor is in stand-by.
    if ((status & STATUS_PS) && (status & STATUS_TS) && !(status & STATUS_TI)) {
      SendIntegrationTime(50);
      if ((status & STATUS_OP_MASK) == STATUS_OP_STAND_BY) SendResolution(1);
    }
  }
  FAIL() << "the sensor never reached stand-by";
}
