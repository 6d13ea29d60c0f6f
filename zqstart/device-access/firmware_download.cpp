/*
 * Reads a firmware file, turns it into a list of loader requests and sends them to the USB
 * controller. DownloadFirmware drives the path: the file is read and checked into a FirmwarePlan,
 * then OpenController supplies a handle, then each request goes through SendLoaderRequest to
 * ControllerVendorRequest. When a handle is newly opened, a second thread posts a read of the code
 * revision, and the opening thread serves it; the two meet through ReadServed. ControllerHandle
 * outlives a ready image download, while the raw code form and every failure close it.
 */
#include "zqstart/device-access/firmware_download.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/request_transport.h"

using namespace loader_state;

namespace loader_state {
PlatformHandle ControllerHandle = 0;
// A failed read leaves this variable untouched, so the starting 255 is what ReadCodeRevThread
// takes as "nothing was read".
std::uint32_t code_rev = 255;
// 1 means no read is waiting, 0 means one is posted. It must start at 1, or SendLoaderRequest
// would serve a read before a buffer exists.
std::atomic<std::uint32_t> ReadServed{1};
char LoaderText[256];
}  // namespace loader_state

namespace {

// Written by PostControllerRead before it clears ReadServed and read by SendLoaderRequest after it
// sees the 0, so the atomic flag orders the accesses to both fields.
void* PostedReadBuffer = nullptr;
std::uint16_t PostedReadLength = 0;

void Trace(const char* text) { DeviceHooks().traceText(text); }

template <typename... Args>
void TraceFormat(const char* format, Args... args) {
  // Leaves 128 characters for the message around a path of the greatest accepted length; snprintf
  // cuts off anything longer.
  char text[kFirmwarePathMax + 128];
  std::snprintf(text, sizeof text, format, args...);
  Trace(text);
}

// Both 0 and the platform's invalid value count as closed.
bool IsOpen(PlatformHandle handle) { return handle != 0 && handle != kInvalidPlatformHandle; }

// Drops the requests but keeps header and readyImage, because DownloadFirmware still reads them to
// trace the length of an oversized image.
FirmwarePlan Refuse(FirmwarePlan plan, const char* error) {
  plan.ok = false;
  plan.error = error;
  plan.requests.clear();
  return plan;
}

// Raw code: SCAN_WRITE records of at most kScanDataMax bytes; the last one is followed by
// the jump to the entry address and a 16-bit 0. Every request carries 2 zero bytes more.
void PlanRawCode(FirmwarePlan& plan, const std::uint8_t* payload) {
  const std::uint32_t total = plan.header.PayloadLength;
  const std::uint16_t entry = std::uint16_t(plan.header.EntryAddress);
  // Addresses are 16 bits wide and wrap: an entry of 0x00011234 becomes 0x1234.
  std::uint16_t address = entry;
  // An empty payload skips the loop, so it yields no request and no jump either.
  for (std::uint32_t sent = 0; sent < total;) {
    std::uint32_t n = total - sent > kScanDataMax ? kScanDataMax : total - sent;
    bool last = sent + n == total;
    // A write record has 7 bytes before its data. The last request adds a 7-byte jump record and
    // the 16-bit 0, hence 16; 3 bytes of code give 3 + 16 + 2 = 21 bytes.
    std::vector<std::uint8_t> data(n + (last ? 16 : 7) + 2, 0);
    PutLe16(&data[0], kScanSignature);
    // The length field counts the address word and the data, so 3 bytes of code store 5.
    PutLe16(&data[2], std::uint16_t(n + 2));
    data[4] = SCAN_WRITE;
    PutLe16(&data[5], address);
    std::memcpy(&data[7], payload + sent, n);
    if (last) {
      std::uint8_t* jump = &data[7 + n];
      PutLe16(jump, kScanSignature);
      PutLe16(jump + 2, 2);
      jump[4] = SCAN_JUMP;
      PutLe16(jump + 5, entry);
    }
    // The request's index is the address behind what it carries, so the advance comes before the
    // push. The last one also counts the jump record and its 16-bit 0: 3 bytes at 0x1234 give
    // 0x1234 + 3 + 9 = 0x1240.
    address = std::uint16_t(address + n + (last ? 9 : 0));
    plan.requests.push_back({LOADER_WRITE, address, std::move(data)});
    sent += n;
  }
}

// Sets opened to tell a file that cannot be opened from an empty one, as both return no bytes.
std::vector<std::uint8_t> ReadWholeFile(const char* path, bool& opened) {
  std::vector<std::uint8_t> bytes;
  opened = false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return bytes;
  opened = true;
  std::uint8_t chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

}  // namespace

// Plain sum of the bytes, modulo 2^32.
std::uint32_t FirmwareChecksum(const std::uint8_t* payload, std::size_t length) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < length; ++i) sum += payload[i];
  return sum;
}

FirmwarePlan BuildFirmwarePlan(const std::vector<std::uint8_t>& file) {
  FirmwarePlan plan;
  // Header and checksum make 20 bytes. This check must come first, as the header reads and the
  // payload pointer below index the file directly.
  if (file.size() < kFirmwareHeaderSize + 4) return Refuse(plan, "file shorter than its header");
  plan.header = {GetLe32(&file[0]), GetLe32(&file[4]), GetLe32(&file[8]), GetLe32(&file[12])};
  const std::uint64_t payloadLength = plan.header.PayloadLength;
  // The payload must lie between the header and the checksum; 64-bit sums cannot overflow.
  if (kFirmwareHeaderSize + payloadLength + 4 > file.size()) return Refuse(plan, "file shorter than its header says");
  const std::uint8_t* payload = &file[kFirmwareHeaderSize];
  // The stored sum is the last four bytes of the file, wherever the payload ends.
  if (FirmwareChecksum(payload, plan.header.PayloadLength) != GetLe32(&file[file.size() - 4]))
    return Refuse(plan, "cks error");
  plan.readyImage = plan.header.FileKind == kReadyImageKind;
  if (plan.readyImage) {
    if (payloadLength > kScanDataMax) return Refuse(plan, "Cannot load file with length > 4K");
    if (payloadLength > 0) {
      // Byte 4 is the loader's opcode, its first word the index. The read opcode (7) and the
      // form 8, whose direction the loader does not settle, cannot be sent as an image.
      if (payloadLength < 5) return Refuse(plan, "ready image too short for its header");
      std::uint8_t opcode = payload[4];
      if (opcode == LOADER_READ || opcode == 8) return Refuse(plan, "ready image with an opcode the loader cannot serve");
      // The image stays whole in the data stage; opcode and index are copies of bytes it still
      // contains.
      plan.requests.push_back({opcode, GetLe16(payload), std::vector<std::uint8_t>(payload, payload + payloadLength)});
    }
  } else {
    PlanRawCode(plan, payload);
  }
  plan.ok = true;
  return plan;
}

// Also serves as the failure callback of OpenController. Closing here makes the next download open
// the device anew.
void FirmwareLoadFailed(const char* text) {
  TraceFormat("%s\n", text);
  CloseControllerHandle();
}

// On failure ControllerHandle keeps its earlier value.
int OpenControllerHandle() {
  PlatformHandle handle = OpenDeviceHandle();
  if (handle == kInvalidPlatformHandle) return 0;
  ControllerHandle = handle;
  return 1;
}

// Zeroing the handle makes a repeated call do nothing.
void CloseControllerHandle() {
  if (IsOpen(ControllerHandle)) Platform().Close(ControllerHandle);
  ControllerHandle = 0;
}

// Sends one buffer holding the vendor header followed by the data, used for both directions.
// Incoming bytes are copied to data only after success, so a failed read leaves the caller's value
// as it was.
int ControllerVendorRequest(std::uint8_t direction, std::uint16_t value, std::uint16_t index,
                            std::uint16_t length, void* data) {
  std::unique_ptr<std::uint8_t[]> envelope(new (std::nothrow) std::uint8_t[length + VENDOR_REQUEST_HEADER_SIZE]());
  if (!envelope) {
    DeviceHooks().showBox("alloc NULL 3", "ERROR");
    return 0;
  }
  ComposeVendorHeader(envelope.get(), kLoaderRequest, direction, value, index, length);
  if (direction == VENDOR_DIRECTION_OUT && length) std::memcpy(envelope.get() + VENDOR_REQUEST_HEADER_SIZE, data, length);
  std::uint32_t size = length + VENDOR_REQUEST_HEADER_SIZE, returned = 0;
  bool sent = Platform().Control(ControllerHandle, CTL_VENDOR_REQUEST, envelope.get(), size, size, returned);
  if (sent && direction == VENDOR_DIRECTION_IN && length) std::memcpy(data, envelope.get() + VENDOR_REQUEST_HEADER_SIZE, length);
  return sent ? 1 : 0;
}

// Runs on the reader thread and blocks until the other thread has called SendLoaderRequest with
// LOADER_READ.
void PostControllerRead(void* destination, std::uint16_t length) {
  PostedReadBuffer = destination;
  PostedReadLength = length;
  // Must come last: from here on the sender may use the buffer and length.
  ReadServed = 0;
  while (ReadServed == 0) Platform().Pause(0);
}

// For LOADER_READ, data and length are ignored; the posted buffer is filled instead, after waiting
// for it to be posted.
int SendLoaderRequest(std::uint16_t opcode, std::uint16_t index, const void* data, std::uint16_t length) {
  if (opcode == LOADER_READ) {
    while (ReadServed != 0) Platform().Pause(0);
    int served = ControllerVendorRequest(VENDOR_DIRECTION_IN, LOADER_READ, index, PostedReadLength, PostedReadBuffer);
    // Set even when the transfer failed, otherwise the reader would wait forever.
    ReadServed = 1;
    return served;
  }
  // Nothing to send counts as success, with no traffic.
  if (length == 0) return 1;
  return ControllerVendorRequest(VENDOR_DIRECTION_OUT, opcode, index, length, const_cast<void*>(data));
}

void ReadCodeRevThread(void*) {
  PostControllerRead(&code_rev, 2);  // the two bytes land in the low half (little-endian)
  if (code_rev == 255)
    std::snprintf(LoaderText, sizeof LoaderText, "\nError Abort: USB device fail to Read code_rev %x\n", unsigned(code_rev));
  else
    std::snprintf(LoaderText, sizeof LoaderText, "code_rev=%d\n", int(code_rev));
}

// A handle that is still open is returned at once, without another revision read. Otherwise
// opening is tried twice before failure is called.
PlatformHandle OpenController(void (*failure)(const char* text)) {
  if (IsOpen(ControllerHandle)) return ControllerHandle;
  if (!OpenControllerHandle() && !OpenControllerHandle()) {
    failure("USB Device not found");
    return 0;
  }
  PlatformThread reader = Platform().StartThread(ReadCodeRevThread, nullptr);
  if (reader == 0) {
    // Without the reader no read is posted; waiting for it would never end.
    Trace("code_rev reader not started\n");
    return ControllerHandle;
  }
  // The result is not used: a failed revision read shows up in LoaderText but does not fail the
  // opening.
  SendLoaderRequest(LOADER_READ, kCodeRevAddress, nullptr, 0);
  Trace("Wait object");
  // The reader writes LoaderText before it ends, so the text may be traced only after the join.
  Platform().JoinThread(reader);
  Trace(LoaderText);
  return ControllerHandle;
}

std::uint16_t DownloadFirmware(const char* path) {
  if (std::strlen(path) > kFirmwarePathMax) {
    FirmwareLoadFailed("Open object file fail");
    return 1;
  }
  bool opened = false;
  FirmwarePlan plan;
  try {
    std::vector<std::uint8_t> file = ReadWholeFile(path, opened);
    // Every check of the file runs before a device is opened.
    if (opened) plan = BuildFirmwarePlan(file);
  } catch (const std::bad_alloc&) {
    DeviceHooks().showBox("alloc NULL 2", "ERROR");
    FirmwareLoadFailed("alloc NULL 2");
    return 1;
  }
  if (!opened) {
    FirmwareLoadFailed("Open object file fail");
    return 1;
  }
  if (!plan.ok) {
    if (plan.readyImage && plan.header.PayloadLength > kScanDataMax)
      TraceFormat("Cannot load %s file with length = %d > 4K\n", path, int(plan.header.PayloadLength));
    FirmwareLoadFailed(plan.error.c_str());
    return 1;
  }
  if (OpenController(FirmwareLoadFailed) == 0) return 1;
  // The revision was already traced while opening; from here the variable holds 0.
  code_rev = 0;
  if (plan.readyImage) {
    // An empty image has no request to look into and is traced with opcode 0.
    std::uint8_t opcode = plan.requests.empty() ? 0 : plan.requests[0].data[4];
    TraceFormat("Loading file %s with signature %x, BIOS OPCODE %x\n", path, unsigned(plan.header.FileKind),
                int(std::int8_t(opcode)));
    for (const LoaderRequest& request : plan.requests) {
      if (!SendLoaderRequest(request.value, request.index, request.data.data(), std::uint16_t(request.data.size()))) {
        FirmwareLoadFailed("Fail on Writting code & data sections 1");
        return 1;
      }
    }
    // The handle stays open here, so the next download reuses it.
    Trace("loaded");
    return 0;
  }
  TraceFormat("Loading file %s, size %d, Execute entry at %x\n", path, int(plan.header.PayloadLength),
              unsigned(plan.header.EntryAddress));
  for (const LoaderRequest& request : plan.requests) {
    if (!SendLoaderRequest(request.value, request.index, request.data.data(), std::uint16_t(request.data.size()))) {
      FirmwareLoadFailed("Fail on Writting code & data sections 2");
      return 1;
    }
  }
  CloseControllerHandle();
  return 0;
}
