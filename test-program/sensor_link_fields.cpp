/*
 * Reads the command block without relying on a terminator in the path or on the service having
 * answered.
 */
#include "test-program/sensor_link_fields.h"

#include <cstring>

namespace uvotest {

void CopyHandedPath(char* out, const ServiceCommandBlock& block) {
  const void* end = std::memchr(block.ImagePath, '\0', kPathTextSize - 1);
  // Without a terminator in that range the path is cut, which leaves room for the one added below.
  const std::size_t length = end ? static_cast<const char*>(end) - block.ImagePath : kPathTextSize - 1;
  std::memcpy(out, block.ImagePath, length);
  out[length] = '\0';
}

SensorStatusValues StatusAfterQuery(const ServiceCommandBlock& block) {
  if (block.Command != 0) return kNotConnectedStatus;
  return SensorStatusValues{block.Result, block.StatusWord, block.BatteryWord};
}

}  // namespace uvotest
