#include "common/settings/registry_value.h"

#include <cstring>

namespace settings {

bool DecodeDword(uint32_t type, const uint8_t* data, size_t dataSize, int32_t* value) {
  if (type != kRegDword || dataSize != 4 || data == nullptr) return false;
  uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
               uint32_t(data[3]) << 24;
  *value = int32_t(v);
  return true;
}

int DecodeString(uint32_t type, size_t dataSize, char* buffer, size_t bufferSize) {
  if (type != kRegString || bufferSize == 0 || dataSize > bufferSize) return -1;
  // The registry does not promise a terminator: put one after the data, or over the last
  // byte when the data fills the buffer.
  size_t end = dataSize < bufferSize ? dataSize : bufferSize - 1;
  buffer[end] = '\0';
  return int(strlen(buffer));
}

int CopyText(const char* text, char* buffer, size_t bufferSize) {
  if (bufferSize == 0) return 0;
  size_t length = text ? strlen(text) : 0;
  if (length >= bufferSize) length = bufferSize - 1;
  if (length) memcpy(buffer, text, length);
  buffer[length] = '\0';
  return int(length);
}

}  // namespace settings
