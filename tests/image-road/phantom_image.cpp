// Writes the simulated sensor's phantom as a correct service shows it, with no stretch:
// W x H 16-bit little-endian levels, row 0 at the top, the dark columns already removed.
// The image tests compare every stored image against it pixel for pixel.
//   phantom-image W H OUT
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim-sensor/sim_sensor_model.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: phantom-image W H OUT\n");
    return 2;
  }
  const unsigned long w = std::strtoul(argv[1], nullptr, 10), h = std::strtoul(argv[2], nullptr, 10);
  std::vector<unsigned char> bytes;
  bytes.reserve(w * h * 2);
  for (unsigned long v = 0; v < h; ++v)
    for (unsigned long u = 0; u < w; ++u) {
      const std::uint16_t level = phantom::Level(std::uint32_t(u), std::uint32_t(v), std::uint32_t(w), std::uint32_t(h));
      bytes.push_back(static_cast<unsigned char>(level & 0xFF));
      bytes.push_back(static_cast<unsigned char>(level >> 8));
    }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out) return 3;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written ? 0 : 3;
}
