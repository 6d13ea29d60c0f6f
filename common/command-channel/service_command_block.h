// The command channel between the test program and the sensor service: a named block of
// shared memory that the client fills with a command and its parameters before it sends
// the service's tray window WM_COMMAND ID_SERVICE_COMMAND (see common/tray-ids). The
// service runs the command, writes the results and sets Command back to 0 before the
// message returns; a Command byte still non-zero afterwards means "not run".
//
// Every process of the session can write the block, so the service treats each field as
// outside input (see command_block_fields.h).
#ifndef ZQ_COMMON_SERVICE_COMMAND_BLOCK_H
#define ZQ_COMMON_SERVICE_COMMAND_BLOCK_H

#include <cstddef>
#include <cstdint>

#include "common/service-codes/service_codes.h"

// Name and size of the shared memory, backed by the paging file.
#define COMMAND_BLOCK_NAME "kelvane3filemap"

constexpr std::size_t kCommandBlockSize = 280;

// ServiceCommand: the value of ServiceCommandBlock::Command.
enum ServiceCommand : std::uint8_t {
  CMD_IS_IMAGE_GRABBED = 1,
  CMD_GET_IMAGE = 2,
  CMD_OPEN = 3,
  CMD_NO_XRAY_GRAB = 4,
  CMD_GET_STATUS = 5,
  CMD_GET_STATUS_FW = 6,
  CMD_SET_PROCESSING = 7,
  CMD_CLOSE = 8,
};

// Little-endian, every field unsigned; the layout is the one both sides compile against.
struct ServiceCommandBlock {
  std::uint8_t Command;           // client: the code; service: 0 when done
  std::uint8_t Spare;             // not used
  std::uint16_t IntegrationTime;  // CMD_OPEN: integration time in ms
  std::uint16_t Logarithmic;      // CMD_SET_PROCESSING
  std::uint16_t Equalize;         // CMD_SET_PROCESSING
  std::uint16_t Despeckle;        // CMD_SET_PROCESSING
  std::uint16_t Result;           // service: CMD_IS_IMAGE_GRABBED, CMD_GET_IMAGE, CMD_GET_STATUS
  char ImagePath[kPathTextSize];  // service: NUL-terminated path of CMD_GET_IMAGE
  std::uint32_t Reserved;         // client writes 0 before CMD_GET_IMAGE; never read
  std::uint16_t StatusWord;       // service: CMD_GET_STATUS, CMD_GET_STATUS_FW
  std::uint16_t BatteryWord;      // service: CMD_GET_STATUS, CMD_GET_STATUS_FW
};

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the block is little-endian");
#endif
static_assert(sizeof(ServiceCommandBlock) == kCommandBlockSize, "block size");
static_assert(offsetof(ServiceCommandBlock, Command) == 0, "Command offset");
static_assert(offsetof(ServiceCommandBlock, Spare) == 1, "spare byte offset");
static_assert(offsetof(ServiceCommandBlock, IntegrationTime) == 2, "IntegrationTime offset");
static_assert(offsetof(ServiceCommandBlock, Logarithmic) == 4, "Logarithmic offset");
static_assert(offsetof(ServiceCommandBlock, Equalize) == 6, "Equalize offset");
static_assert(offsetof(ServiceCommandBlock, Despeckle) == 8, "Despeckle offset");
static_assert(offsetof(ServiceCommandBlock, Result) == 10, "Result offset");
static_assert(offsetof(ServiceCommandBlock, ImagePath) == 12, "ImagePath offset");
static_assert(offsetof(ServiceCommandBlock, Reserved) == 272, "Reserved offset");
static_assert(offsetof(ServiceCommandBlock, StatusWord) == 276, "StatusWord offset");
static_assert(offsetof(ServiceCommandBlock, BatteryWord) == 278, "BatteryWord offset");

#endif
