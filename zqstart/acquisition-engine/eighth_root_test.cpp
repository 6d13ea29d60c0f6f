// The eighth root against values worked out in exact rational arithmetic (among them counts
// a library pow rounds the other way), and its defining property over a sweep of counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "zqstart/acquisition-engine/eighth_root.h"

namespace zq {
namespace {

uint64_t BitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

TEST(EighthRoot, CorrectlyRoundedValues) {
  struct Case {
    uint32_t count;
    uint64_t bits;
    const char* why;
  };
  const Case cases[] = {
      {0, 0x0000000000000000ull, "no count"},
      {1, 0x3ff0000000000000ull, "exact 1"},
      {2, 0x3ff172b83c7d517bull, "smallest inexact"},
      {255, 0x3ffffbfe3ee73624ull, "just below 2"},
      {256, 0x4000000000000000ull, "exact 2"},
      {6561, 0x4008000000000000ull, "exact 3"},
      {65536, 0x4010000000000000ull, "exact 4"},
      {1665, 0x4004382607afb0f3ull, "a library pow rounds this one up"},
      {1863, 0x4004815cc89e2c15ull, "a library pow rounds this one up"},
      {2077, 0x4004c932fc90dee3ull, "a library pow rounds this one down"},
      {1000000, 0x40167e600b234626ull, "a full sensor's count"},
      {16777216, 0x4020000000000000ull, "exact 8"},
      {4294967295u, 0x402ffffffffc0000ull, "largest count"},
  };
  for (const Case& c : cases) EXPECT_EQ(BitsOf(EighthRoot(c.count)), c.bits) << c.count << ": " << c.why;
}

// The nearest double: no neighbour lies closer to the root, taken in the wider long double.
TEST(EighthRoot, NoNeighbourIsCloserOverASweep) {
  for (uint32_t count = 1; count < 300000; count += 7) {
    const double r = EighthRoot(count);
    const long double exact = std::pow(static_cast<long double>(count), 0.125L);
    const long double here = std::fabs(static_cast<long double>(r) - exact);
    const long double below = std::fabs(static_cast<long double>(std::nextafter(r, 0.0)) - exact);
    const long double above = std::fabs(static_cast<long double>(std::nextafter(r, 32.0)) - exact);
    ASSERT_LE(here, below) << count;
    ASSERT_LE(here, above) << count;
  }
}

}  // namespace
}  // namespace zq
