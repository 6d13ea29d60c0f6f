// Requests to the sensor and to the USB bulk driver over the three device handles.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/driver-interface/driver_interface.h"
#include "common/byte-order/byte_order.h"

// Thread rule: UsbBusy holds the ticket of the thread whose request is under way, taken by
// one atomic compare-and-set and released only by that holder; the watchdog's recoveries
// clear it, which frees it for the next request. OsFamily is written by the bring-up before
// polling starts and only read afterwards.
namespace transport_state {
// Non-zero while a vendor request, request packet, command packet or revision read is under
// way: the holder's ticket.
extern std::atomic<std::uint32_t> UsbBusy;

// The operating system family, set by the sensor bring-up: 1 Windows 98, 2 NT family from
// Windows 2000 on, 3 Windows Me; 0 until the first bring-up.
extern std::atomic<std::uint16_t> OsFamily;

// Pipe reads and writes under way now, on any thread: a thread abandoned in a read that no
// cancel ends still counts here until the read returns.
extern std::atomic<std::uint32_t> PipeTransfersUnderWay;
}  // namespace transport_state

constexpr std::uint32_t kPipePacketSize = 16;
constexpr std::uint32_t kReplySize = 64;
constexpr std::uint32_t kCommandDataMax = 8;
constexpr std::uint32_t kReplyPause = 50;  // ms between a request packet and its reply read

// DriverControl types.
constexpr std::uint8_t kControlNone = 0;
constexpr std::uint8_t kControlResetPipe = 1;
constexpr std::uint8_t kControlResetDevice = 2;
constexpr std::uint8_t kControlPortStatus = 3;  // 3 + PortCommand
constexpr std::uint8_t kControlPortCycle = 4;
constexpr std::uint8_t kControlPortEnable = 5;
constexpr std::uint8_t kControlPortReset = 6;

int VendorRequestIn(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                    void* buffer);
int VendorRequestOut(std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                     const void* buffer);
// length at most kReplySize; 1 for a valid reply (its first `length` bytes in `reply`).
int PipeRequest(std::uint8_t letter, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                void* reply);
// length at most kCommandDataMax.
int PipeCommand(std::uint8_t letter, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                const void* data);
// Bytes moved, or -1 when the call failed. Counts above MAX_BULK_TRANSFER fail.
std::int32_t ReadPipe(std::uint32_t count, void* buffer);
std::int32_t WritePipe(std::uint32_t count, const void* buffer);
// A `buffer` receives the first 5 bytes of the returned envelope and must hold 5 bytes.
int DriverControl(std::uint8_t type, std::uint16_t value, std::uint16_t index, std::uint16_t length,
                  void* buffer);
int ResetSensorDevice();
std::uint32_t ReadRevision(std::uint32_t count, void* buffer);

// Byte forms, shared with the simulated sensor and the tests.
// RequestPacket: letter, letter, value, index, length; bytes 8-15 are left as they are.
void ComposeRequestPacket(std::uint8_t* packet, std::uint8_t letter, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length);
// CommandPacket: 0, letter, value, index, length, then `length` data bytes (length <= 8).
void ComposeCommandPacket(std::uint8_t* packet, std::uint8_t letter, std::uint16_t value, std::uint16_t index,
                          std::uint16_t length, const void* data);
// VendorRequestHeader at the start of `envelope`.
void ComposeVendorHeader(std::uint8_t* envelope, std::uint8_t request, std::uint8_t direction,
                         std::uint16_t value, std::uint16_t index, std::uint16_t length);
// A reply is valid unless its first two bytes still both hold the letter (the packet's echo).
bool IsValidReply(const std::uint8_t* reply, std::uint8_t letter);
