#include "driver/config_descriptor_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Configuration, one interface of `endpoints` endpoints, then the endpoints given.
Bytes Configuration(std::uint8_t declared, int endpoints) {
  Bytes bytes = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, declared, 0xFF, 0, 0, 0};
  for (int i = 0; i < endpoints; ++i) bytes.insert(bytes.end(), {7, 5, std::uint8_t(0x81 + i), 2, 64, 0, 0});
  bytes[2] = std::uint8_t(bytes.size());
  bytes[3] = std::uint8_t(bytes.size() >> 8);
  return bytes;
}

struct Case {
  const char* name;
  Bytes bytes;
  std::uint32_t read;  // bytes that arrived; ~0u: all of them
  bool sound;
};

Bytes WithTotal(Bytes bytes, std::uint16_t total) {
  bytes[2] = std::uint8_t(total);
  bytes[3] = std::uint8_t(total >> 8);
  return bytes;
}

Bytes WithByte(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

TEST(ConfigDescriptorCheck, TakesOnlyWholeConsistentDescriptors) {
  const Case cases[] = {
      {"two bulk endpoints", Configuration(2, 2), ~0u, true},
      {"no endpoints", Configuration(0, 0), ~0u, true},
      {"nothing read", Configuration(2, 2), 0, false},
      {"only the head read", Configuration(2, 2), 4, false},
      {"total length past the bytes read", Configuration(2, 2), 31, false},
      {"total length below the head", WithTotal(Configuration(2, 2), 8), ~0u, false},
      {"not a configuration descriptor", WithByte(Configuration(2, 2), 1, 1), ~0u, false},
      {"head length below 9", WithByte(Configuration(2, 2), 0, 8), ~0u, false},
      {"a descriptor of length 0", WithByte(Configuration(2, 2), 18, 0), ~0u, false},
      {"a descriptor of length 1", WithByte(Configuration(2, 2), 18, 1), ~0u, false},
      {"the last descriptor past the end", WithByte(Configuration(2, 2), 25, 8), ~0u, false},
      {"fewer endpoints than declared", Configuration(3, 2), ~0u, false},
      {"no interface", WithTotal(Configuration(0, 0), 9), ~0u, false},
      {"the interface is an alternate setting", WithByte(Configuration(2, 2), 12, 1), ~0u, false},
  };
  for (const Case& test : cases) {
    std::uint32_t read = test.read == ~0u ? std::uint32_t(test.bytes.size()) : test.read;
    EXPECT_EQ(ConfigDescriptorIsSound(test.bytes.data(), read) != 0, test.sound) << test.name;
  }
}

TEST(ConfigDescriptorCheck, TotalLengthNeedsItsBytes) {
  Bytes bytes = Configuration(2, 2);
  EXPECT_EQ(ConfigDescriptorTotalLength(bytes.data(), 3), 0u);
  EXPECT_EQ(ConfigDescriptorTotalLength(bytes.data(), 4), 32u);
  EXPECT_EQ(ConfigDescriptorTotalLength(nullptr, 32), 0u);
}

}  // namespace
