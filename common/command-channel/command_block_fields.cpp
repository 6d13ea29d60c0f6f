#include "common/command-channel/command_block_fields.h"

#include <cstring>

std::int8_t CommandCodeOf(const ServiceCommandBlock &block) {
  return static_cast<std::int8_t>(block.Command);
}

bool IsAcceptedIntegrationTime(std::uint16_t milliseconds) {
  return milliseconds >= 1 && milliseconds <= 32767;
}

bool StoreImagePath(ServiceCommandBlock &block, const wchar_t *text, std::size_t maxLength) {
  char path[kPathTextSize] = {};
  std::size_t length = 0;
  bool fits = true;
  for (; text != nullptr && length < maxLength && text[length] != 0; ++length) {
    const auto character = static_cast<std::uint32_t>(text[length]);
    if (length == kPathTextSize - 1 || character > 0xFF) {
      fits = false;
      break;
    }
    path[length] = static_cast<char>(character);
  }
  if (!fits) std::memset(path, 0, sizeof path);
  std::memcpy(block.ImagePath, path, sizeof path);
  return fits;
}
