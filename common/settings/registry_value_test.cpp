/*
 * Checks the registry payload decoders and the bounded text copy in plain memory, without a
 * registry. Number cases test both the verdict and the output variable. Text cases share one
 * parameterized body that decodes in place, as the settings store does, and then looks at guard
 * bytes behind the buffer.
 */
#include "common/settings/registry_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using settings::DecodeDword;
using settings::DecodeString;
using settings::kRegDword;
using settings::kRegString;

TEST(DecodeDword, AcceptsOnlyFourByteDwords) {
  const uint8_t bytes[8] = {0x55, 0, 0, 0, 1, 2, 3, 4};
  struct Case {
    uint32_t type;
    size_t size;
    bool accepted;
  } cases[] = {
      {kRegDword, 4, true},  {kRegDword, 2, false}, {kRegDword, 8, false},
      {kRegString, 4, false}, {3 /* binary */, 4, false}, {5 /* big-endian dword */, 4, false},
  };
  for (const Case& c : cases) {
    // A refused payload must leave the output alone, so -7 has to survive. An accepted one takes
    // its first four bytes, 0x55 and three zeros, which make 85.
    int32_t value = -7;
    EXPECT_EQ(DecodeDword(c.type, bytes, c.size, &value), c.accepted) << c.type << "/" << c.size;
    EXPECT_EQ(value, c.accepted ? 85 : -7);
  }
}

TEST(DecodeDword, KeepsAllThirtyTwoBits) {
  const uint8_t bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  int32_t value = 0;
  ASSERT_TRUE(DecodeDword(kRegDword, bytes, 4, &value));
  // 0xFFFFFFFF must come out as -1: the top bit becomes the sign and is not a reason to refuse.
  EXPECT_EQ(value, -1);
}

// The registry reads straight into the caller's buffer; these cases prepare that buffer as
// the registry would leave it and check what the decoder makes of it.
struct StringCase {
  const char* name;
  // Built with an explicit length where it holds zero bytes, because its size is passed on as the
  // data size.
  std::string payload;  // bytes returned by the registry
  size_t bufferSize;
  uint32_t type;
  int expectedLength;
  std::string expectedText;
};

class DecodeStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(DecodeStringTest, TerminatesInsideTheBuffer) {
  const StringCase& c = GetParam();
  // The decoder is told only bufferSize, so a terminator placed one byte too far would replace the
  // first '#'.
  std::string buffer(c.bufferSize + 4, '#');  // guard bytes after the buffer
  memcpy(&buffer[0], c.payload.data(), c.payload.size());
  int length = DecodeString(c.type, c.payload.size(), &buffer[0], c.bufferSize);
  EXPECT_EQ(length, c.expectedLength);
  if (length >= 0) EXPECT_EQ(std::string(buffer.c_str()), c.expectedText);
  EXPECT_EQ(buffer.substr(c.bufferSize), "####") << "wrote past the buffer";
}

// Two payloads fill all 260 bytes: the unterminated x's lose their last one to the terminator,
// while the 259 y's end in a zero already and stay whole.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DecodeStringTest,
    testing::Values(
        StringCase{"terminated", std::string("abc\0", 4), 260, kRegString, 3, "abc"},
        StringCase{"empty", std::string("\0", 1), 260, kRegString, 0, ""},
        StringCase{"noBytesAtAll", "", 260, kRegString, 0, ""},
        StringCase{"unterminated", "abc", 260, kRegString, 3, "abc"},
        StringCase{"unterminatedFillingBuffer", std::string(260, 'x'), 260, kRegString, 259,
                   std::string(259, 'x')},
        StringCase{"exactlyFitting", std::string(259, 'y') + '\0', 260, kRegString, 259,
                   std::string(259, 'y')},
        StringCase{"inner zero ends the text", std::string("ab\0cd\0", 6), 260, kRegString, 2,
                   "ab"},
        StringCase{"dword is no text", std::string("\x55\0\0\0", 4), 260, kRegDword, -1, ""},
        StringCase{"expandable string is no text", std::string("a\0", 2), 260, 2, -1, ""}),
    [](const testing::TestParamInfo<StringCase>& info) {
      std::string n;
      // Test names may hold only letters, digits and underscores, so the blanks of a case name
      // become '_'.
      for (char ch : std::string(info.param.name)) n += isalnum((unsigned char)ch) ? ch : '_';
      return n;
    });

TEST(CopyText, CutsToFitAndTerminates) {
  char buffer[6];
  memset(buffer, '#', sizeof buffer);
  // Told of 5 bytes out of 6, the copy keeps four characters and puts the terminator at index 4.
  EXPECT_EQ(settings::CopyText("c:\\kvltemp\\", buffer, 5), 4);
  EXPECT_STREQ(buffer, "c:\\k");
  EXPECT_EQ(buffer[5], '#');
  EXPECT_EQ(settings::CopyText(nullptr, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
