#include "zqstart/device-access/request_transport.h"

#include <cstring>
#include <memory>
#include <new>

#include "zqstart/device-access/sensor_state.h"
#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/device_platform.h"

using namespace device_state;
using namespace sensor_state;
using namespace transport_state;

namespace transport_state {
std::atomic<std::uint32_t> UsbBusy{0};
std::atomic<std::uint32_t> PipeTransfersUnderWay{0};
std::atomic<std::uint16_t> OsFamily{0};
}  // namespace transport_state

namespace {

std::atomic<std::uint32_t> lastBusyTicket{0};

// Shared by all threads; used only while UsbBusy is held.
std::uint8_t requestBuffer[kReplySize];
std::uint8_t commandBuffer[kPipePacketSize];

constexpr std::uint16_t kFamilyNt = 2;
constexpr std::uint16_t kFamilyMe = 3;

// Takes UsbBusy in one atomic step with a ticket of its own (never 0); a request that
// finds it set shows the box, fails and returns 0 without touching the flag.
std::uint32_t TakeBusyFlag() {
  std::uint32_t ticket = ++lastBusyTicket;
  // The counter wraps from 0xFFFFFFFF to 0, and 0 means free, so a wrapped ticket is dropped for
  // the next one.
  if (ticket == 0) ticket = ++lastBusyTicket;
  std::uint32_t free = 0;
  if (UsbBusy.compare_exchange_strong(free, ticket)) return ticket;
  DeviceHooks().showBox("V000 USB BUSY!!!!!!!!", "ATTENTION!!!!!");
  return 0;
}

// Releases the flag only while this request still holds it: after the watchdog has freed
// a hung request's flag, the next holder's must survive that request's return.
class BusyFlagHeld {
 public:
  explicit BusyFlagHeld(std::uint32_t ticket) : ticket_(ticket) {}
  // If the flag holds 8 by now while this ticket is 7, the exchange fails and the 8 stays.
  ~BusyFlagHeld() { UsbBusy.compare_exchange_strong(ticket_, 0); }
  BusyFlagHeld(const BusyFlagHeld&) = delete;
  BusyFlagHeld& operator=(const BusyFlagHeld&) = delete;

 private:
  std::uint32_t ticket_;
};

// One envelope of a driver control request: header then data, input and output alike.
std::unique_ptr<std::uint8_t[]> NewEnvelope(std::uint16_t length) {
  // The trailing parentheses zero the bytes. A failed allocation gives null instead of throwing,
  // so callers must test the result. The sum is wider than 16 bits, so a length of 65535 does not
  // wrap.
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[length + VENDOR_REQUEST_HEADER_SIZE]());
}

// One buffer is both input and output with the same size, so the answer may overwrite the header
// that was sent. The returned byte count is dropped.
bool SendControl(PlatformHandle handle, std::uint32_t code, std::uint8_t* buffer, std::uint32_t size) {
  std::uint32_t returned = 0;
  return Platform().Control(handle, code, buffer, size, size, returned);
}

// The caller's data goes into the envelope for both directions, but comes back only after a
// successful inbound call. That is what lets VendorRequestOut pass a const buffer. The holder is
// constructed before the allocation, so a failed allocation still releases the flag.
int VendorRequest(std::uint8_t direction, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                  std::uint16_t length, void* buffer) {
  const std::uint32_t ticket = TakeBusyFlag();
  if (!ticket) return 0;
  BusyFlagHeld held(ticket);
  std::unique_ptr<std::uint8_t[]> envelope = NewEnvelope(length);
  if (!envelope) return 0;
  if (length && buffer) std::memcpy(envelope.get() + VENDOR_REQUEST_HEADER_SIZE, buffer, length);
  ComposeVendorHeader(envelope.get(), request, direction, value, index, length);
  bool sent = SendControl(DeviceHandle, CTL_VENDOR_REQUEST, envelope.get(), length + VENDOR_REQUEST_HEADER_SIZE);
  if (sent && direction == VENDOR_DIRECTION_IN && length && buffer)
    std::memcpy(buffer, envelope.get() + VENDOR_REQUEST_HEADER_SIZE, length);
  if (envelope[0] == WAIT_TIMED_OUT) return 0;
  return sent ? 1 : 0;
}

// Needs all 64 reply bytes, whatever length the caller asked for: the last word lies in bytes 62
// and 63.
void KeepStatusWords(const std::uint8_t* reply) {
  SensorFirmwareVersion = GetLe16(reply + 50);
  VO = GetLe16(reply + 52);
  WF = GetLe16(reply + 54);
  Nerr1 = GetLe16(reply + 56);
  Nerr2 = GetLe16(reply + 58);
  D1 = GetLe16(reply + 60);
  SensorBetaNumber = D1;
  D2 = GetLe16(reply + 62);
}

}  // namespace

// The letter is written twice so that IsValidReply can recognise a packet that is still in the
// buffer where a reply should be.
void ComposeRequestPacket(std::uint8_t* packet, std::uint8_t letter, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length) {
  packet[0] = letter;
  packet[1] = letter;
  PutLe16(packet + 2, value);
  PutLe16(packet + 4, index);
  PutLe16(packet + 6, length);
}

void ComposeCommandPacket(std::uint8_t* packet, std::uint8_t letter, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length, const void* data) {
  // Returns without touching the packet. Eight header bytes plus at most 8 data bytes exactly fill
  // the 16-byte packet.
  if (length > kCommandDataMax) return;
  packet[0] = 0;
  packet[1] = letter;
  PutLe16(packet + 2, value);
  PutLe16(packet + 4, index);
  PutLe16(packet + 6, length);
  if (data)
    std::memcpy(packet + 8, data, length);
  else
    std::memset(packet + 8, 0, length);
}

void ComposeVendorHeader(std::uint8_t* envelope, std::uint8_t request, std::uint8_t direction,
                         std::uint16_t value, std::uint16_t index, std::uint16_t length) {
  envelope[0] = request;
  envelope[1] = direction;
  PutLe16(envelope + 2, value);
  PutLe16(envelope + 4, index);
  PutLe16(envelope + 6, length);
}

// One matching byte is not enough to reject: for 'B', the bytes 'B','B' fail while 'B',0 pass.
bool IsValidReply(const std::uint8_t* reply, std::uint8_t letter) {
  return !(reply[0] == letter && reply[1] == letter);
}

int VendorRequestIn(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                    void* buffer) {
  return VendorRequest(VENDOR_DIRECTION_IN, request, value, index, length, buffer);
}

int VendorRequestOut(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                     const void* buffer) {
  return VendorRequest(VENDOR_DIRECTION_OUT, request, value, index, length, const_cast<void*>(buffer));
}

// Packet and reply share requestBuffer, so a read that succeeds but delivers nothing leaves the
// doubled letter in place and fails the echo test. The flag stays claimed through the pause, so
// other requests that need it fail during that time.
int PipeRequest(std::uint8_t letter, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                void* reply) {
  if (length > kReplySize) return 0;  // never more than the reply buffer holds
  const std::uint32_t ticket = TakeBusyFlag();
  if (!ticket) return 0;
  BusyFlagHeld held(ticket);
  // A reply that fills only its first bytes must leave zeros behind them, never the
  // previous reply's status words.
  std::memset(requestBuffer, 0, sizeof requestBuffer);
  ComposeRequestPacket(requestBuffer, letter, value, index, length);
  WritePipe(kPipePacketSize, requestBuffer);  // a failed write shows in the reply test
  Platform().Pause(kReplyPause);
  if (ReadPipe(kReplySize, requestBuffer) < 0) return 0;
  if (!IsValidReply(requestBuffer, letter)) return 0;
  if (reply && length) std::memcpy(reply, requestBuffer, length);
  // Taken from the shared buffer because the caller's copy may be shorter than the bytes these
  // words lie in.
  if (letter == 'B') KeepStatusWords(requestBuffer);
  return 1;
}

// No reply is read, so 1 says only that the write call succeeded, not that the sensor acted on the
// command.
int PipeCommand(std::uint8_t letter, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                const void* data) {
  if (length > kCommandDataMax) return 0;  // never more than the packet holds
  const std::uint32_t ticket = TakeBusyFlag();
  if (!ticket) return 0;
  BusyFlagHeld held(ticket);
  ComposeCommandPacket(commandBuffer, letter, value, index, length, data);
  return WritePipe(kPipePacketSize, commandBuffer) == -1 ? 0 : 1;
}

// Counts one pipe transfer for as long as it is under way, whichever way it ends.
class PipeTransferCounted {
 public:
  PipeTransferCounted() { PipeTransfersUnderWay.fetch_add(1); }
  ~PipeTransferCounted() { PipeTransfersUnderWay.fetch_sub(1); }
  PipeTransferCounted(const PipeTransferCounted&) = delete;
  PipeTransferCounted& operator=(const PipeTransferCounted&) = delete;
};

std::int32_t ReadPipe(std::uint32_t count, void* buffer) {
  PipeTransferCounted counted;
  std::uint32_t moved = 0;
  if (!Platform().Read(ReadPipeHandle, buffer, count, moved)) return -1;
  return std::int32_t(moved);
}

std::int32_t WritePipe(std::uint32_t count, const void* buffer) {
  PipeTransferCounted counted;
  std::uint32_t moved = 0;
  if (!Platform().Write(WritePipeHandle, buffer, count, moved)) return -1;
  return std::int32_t(moved);
}

int DriverControl(std::uint8_t type, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                  void* buffer) {
  if (type == kControlNone) return 1;
  std::uint32_t code = CTL_PORT_CONTROL;
  PlatformHandle handle = DeviceHandle;
  // Port commands count from zero: type 3 gives 0 and type 6 gives 3. For type 1 the subtraction
  // wraps to 254 and for type 2 to 255; the branches below replace both.
  std::uint8_t command = std::uint8_t(type - kControlPortStatus);
  if (type == kControlResetPipe) {
    code = CTL_RESET_PIPE;
    handle = ReadPipeHandle;
    command = 1;
  } else if (type == kControlResetDevice) {
    code = CTL_RESET_DEVICE;
    command = 0;
  }
  std::unique_ptr<std::uint8_t[]> envelope = NewEnvelope(length);
  if (!envelope) return 0;
  if (buffer && length) std::memcpy(envelope.get() + VENDOR_REQUEST_HEADER_SIZE, buffer, length);
  ComposeVendorHeader(envelope.get(), command, VENDOR_DIRECTION_OUT, value, index, length);
  bool sent = SendControl(handle, code, envelope.get(), length + VENDOR_REQUEST_HEADER_SIZE);
  // Unlike VendorRequest, this copies from the envelope's first byte, not from behind the header,
  // and regardless of `length`.
  if (buffer) std::memcpy(buffer, envelope.get(), PORT_REPLY_SIZE);
  return sent ? 1 : 0;
}

// Families 2 and 3 send nothing. The result is 1 either way, so it does not tell whether a reset
// took place.
int ResetSensorDevice() {
  if (OsFamily != kFamilyNt && OsFamily != kFamilyMe) DriverControl(kControlResetDevice, 0, 0, 0, nullptr);
  return 1;
}

std::uint32_t ReadRevision(std::uint32_t count, void* buffer) {
  const std::uint32_t ticket = TakeBusyFlag();
  if (!ticket) return 0;
  BusyFlagHeld held(ticket);
  std::uint32_t code = (OsFamily == kFamilyNt || OsFamily == kFamilyMe) ? CTL_GET_REVISION : CTL_READ_REVISION;
  std::uint32_t returned = 0;
  if (!Platform().Control(DeviceHandle, code, buffer, count, count, returned)) return 0;
  return returned;
}
