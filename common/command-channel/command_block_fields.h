// Checks and writers for the fields of ServiceCommandBlock that the service reads or
// fills. The block is writable by every process of the session: nothing read from it is
// trusted, and what the service writes back is always well-formed for a reader that copies
// ImagePath with a plain string copy.
#ifndef ZQ_COMMON_COMMAND_BLOCK_FIELDS_H
#define ZQ_COMMON_COMMAND_BLOCK_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "common/command-channel/service_command_block.h"

// The Command byte as the service reads it: a signed 8-bit code.
std::int8_t CommandCodeOf(const ServiceCommandBlock &block);

// An integration time the service takes from a client, in ms. The service keeps the
// value as a signed 16-bit number and sends it to the sensor in units of 10 ms, so 0 and
// values above 32767 are refused.
bool IsAcceptedIntegrationTime(std::uint16_t milliseconds);

// Stores a path handed out as an automation string (one character per byte of the
// service's ANSI path) into ImagePath, byte for byte, up to the first NUL or maxLength
// characters. A path of more than kPathTextSize - 1 characters, or one holding a
// character above 0xFF, does not fit: ImagePath is left empty and the result is false.
// ImagePath is always NUL-terminated and zero after the text, so no byte of an earlier
// path stays behind.
bool StoreImagePath(ServiceCommandBlock &block, const wchar_t *text, std::size_t maxLength);

#endif
