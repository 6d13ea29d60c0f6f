// Decoding of raw registry payloads into setting values. Values written by other tools can
// have any type and size; only a well-formed payload of the expected type is accepted, and
// a text always comes out terminated. Portable so that it is tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

namespace settings {

// Registry type codes, as the platform numbers them.
constexpr uint32_t kRegString = 1;  // REG_SZ
constexpr uint32_t kRegDword = 4;   // REG_DWORD (little-endian)

// A number: accepted only as a REG_DWORD of exactly 4 bytes.
bool DecodeDword(uint32_t type, const uint8_t* data, size_t dataSize, int32_t* value);

// A text: accepted only as REG_SZ. `data`/`dataSize` are the bytes the registry returned
// into `buffer` (they may be the same memory). The text ends at its first zero byte; a
// payload without one is cut so that the buffer still ends in a terminator. Returns the
// text's length, or -1 when the payload is no text.
int DecodeString(uint32_t type, size_t dataSize, char* buffer, size_t bufferSize);

// Copies `text` into `buffer`, cut to fit and terminated; returns the copied length.
int CopyText(const char* text, char* buffer, size_t bufferSize);

}  // namespace settings
