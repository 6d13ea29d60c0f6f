// Download of the USB controller's firmware "zqusbfw.bin" to the controller's loader.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "zqstart/device-access/device_platform.h"

constexpr std::uint32_t kFirmwareHeaderSize = 16;
constexpr std::uint32_t kReadyImageKind = 0xC3B6;   // FileKind of a ready loader image
constexpr std::uint16_t kScanSignature = 0xC3B6;
constexpr std::uint8_t SCAN_WRITE = 0;
constexpr std::uint8_t SCAN_JUMP = 4;
constexpr std::uint32_t kScanDataMax = 4080;       // data bytes per record; also the ready image limit
constexpr std::uint8_t kLoaderRequest = 0xFF;      // bRequest of every loader request
constexpr std::uint16_t LOADER_WRITE = 0;
constexpr std::uint16_t LOADER_READ = 7;
constexpr std::uint16_t kCodeRevAddress = 0xFFFC;
constexpr std::size_t kFirmwarePathMax = 259;      // characters of the firmware file's path

struct FirmwareFileHeader {
  std::uint32_t PayloadLength;
  std::uint32_t SpareWord;
  std::uint32_t EntryAddress;
  std::uint32_t FileKind;
};

// One loader request of the download, as it goes out (value, index and the data stage).
struct LoaderRequest {
  std::uint16_t value;
  std::uint16_t index;
  std::vector<std::uint8_t> data;
};

// What a firmware file asks to send, or why it is refused. Built from the file's bytes before
// any device is opened.
struct FirmwarePlan {
  bool ok = false;
  std::string error;  // the trace text of a refusal
  FirmwareFileHeader header{};
  bool readyImage = false;
  std::vector<LoaderRequest> requests;
};

// The request forms: a ready loader image in one request, raw code in SCAN_WRITE records of at
// most kScanDataMax bytes with the jump to the entry address behind the last.
FirmwarePlan BuildFirmwarePlan(const std::vector<std::uint8_t>& file);
std::uint32_t FirmwareChecksum(const std::uint8_t* payload, std::size_t length);

// Thread rule: written only by the firmware download, which runs in the bring-up while
// polling is stopped; no other thread touches them meanwhile.
namespace loader_state {
// Loader state (process-wide).
extern PlatformHandle ControllerHandle;
extern std::uint32_t code_rev;
extern std::atomic<std::uint32_t> ReadServed;
extern char LoaderText[256];
}  // namespace loader_state

// 0 downloaded, 1 failed.
std::uint16_t DownloadFirmware(const char* path);
PlatformHandle OpenController(void (*failure)(const char* text));
void FirmwareLoadFailed(const char* text);
int OpenControllerHandle();
void CloseControllerHandle();
int SendLoaderRequest(std::uint16_t opcode, std::uint16_t index, const void* data, std::uint16_t length);
int ControllerVendorRequest(std::uint8_t direction, std::uint16_t value, std::uint16_t index,
                            std::uint16_t length, void* data);
void PostControllerRead(void* destination, std::uint16_t length);
void ReadCodeRevThread(void* unused);
