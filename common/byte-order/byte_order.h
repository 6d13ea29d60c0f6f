// Little-endian loads and stores on byte buffers: the sensor's packets, the driver's
// records and the image files are all little-endian, whatever the host.
#pragma once

#include <cstdint>

inline std::uint16_t GetLe16(const std::uint8_t* bytes) { return std::uint16_t(bytes[0] | bytes[1] << 8); }
inline std::uint32_t GetLe32(const std::uint8_t* bytes) {
  return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
         std::uint32_t(bytes[3]) << 24;
}
inline void PutLe16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = std::uint8_t(value);
  bytes[1] = std::uint8_t(value >> 8);
}
inline void PutLe32(std::uint8_t* bytes, std::uint32_t value) {
  PutLe16(bytes, std::uint16_t(value));
  PutLe16(bytes + 2, std::uint16_t(value >> 16));
}
