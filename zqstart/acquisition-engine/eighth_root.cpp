#include "zqstart/acquisition-engine/eighth_root.h"

#include <cmath>
#include <cstring>

namespace zq {

namespace {

// An unsigned integer of 15 limbs of 32 bits, lowest first: room for the eighth power of a
// 55-bit number and for a 32-bit count shifted up by 432 bits.
constexpr int kLimbs = 15;
struct Wide {
  uint32_t limb[kLimbs] = {};
};

Wide Square(const Wide& a) {
  Wide r;
  for (int i = 0; i < kLimbs; ++i) {
    if (a.limb[i] == 0) continue;
    uint64_t carry = 0;
    for (int j = 0; i + j < kLimbs; ++j) {
      const uint64_t t = uint64_t(a.limb[i]) * a.limb[j] + r.limb[i + j] + carry;
      r.limb[i + j] = uint32_t(t);
      carry = t >> 32;
    }
  }
  return r;
}

int Compare(const Wide& a, const Wide& b) {
  for (int i = kLimbs - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

uint64_t BitsOf(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

double FromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Whether the point halfway between the positive double `bits` and the next one up lies
// below count^(1/8), told exactly: that point is (2m+1) * 2^(e-53) for the double's
// mantissa m and exponent e, so the test is (2m+1)^8 < count * 2^(8 (53-e)). The two sides
// are never equal: the left is odd, the right even.
bool HalfwayAboveIsBelowRoot(uint64_t bits, uint32_t count) {
  const int exponent = int(bits >> 52) - 1023;
  const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  Wide power;
  const uint64_t halfway = 2 * mantissa + 1;
  power.limb[0] = uint32_t(halfway);
  power.limb[1] = uint32_t(halfway >> 32);
  power = Square(Square(Square(power)));
  const int shift = 8 * (53 - exponent);  // 424 to 432 for counts of 1 and more
  Wide scaled;
  const uint64_t shifted = uint64_t(count) << (shift % 32);
  scaled.limb[shift / 32] = uint32_t(shifted);
  if (shift / 32 + 1 < kLimbs) scaled.limb[shift / 32 + 1] = uint32_t(shifted >> 32);
  return Compare(power, scaled) < 0;
}

}  // namespace

double EighthRoot(uint32_t count) {
  if (count == 0) return 0;
  // Three square roots come within a few units of the last place; the exact halfway tests
  // then step to the nearest double.
  uint64_t bits = BitsOf(std::sqrt(std::sqrt(std::sqrt(double(count)))));
  while (HalfwayAboveIsBelowRoot(bits, count)) ++bits;
  while (!HalfwayAboveIsBelowRoot(bits - 1, count)) --bits;
  return FromBits(bits);
}

}  // namespace zq
