#include "common/com/zqusb_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zqtext {
namespace {

TEST(BytesToChars, MapsEveryByteToTheCharacterOfTheSameCodeAndZeroFills) {
  char16_t out[kPathTextSize];
  for (char16_t& c : out) c = u'#';
  BytesToChars("c:\\\xE9\xFF\x80", out, kPathTextSize);
  EXPECT_EQ(out[0], u'c');
  EXPECT_EQ(out[3], char16_t(0xE9));
  EXPECT_EQ(out[4], char16_t(0xFF));
  EXPECT_EQ(out[5], char16_t(0x80));
  for (size_t i = 6; i < kPathTextSize; ++i) ASSERT_EQ(out[i], 0) << i;
}

TEST(BytesToChars, KeepsATerminatorWhenTheTextFillsTheString) {
  std::string text(300, 'x');
  char16_t out[kPathTextSize];
  BytesToChars(text.c_str(), out, kPathTextSize);
  EXPECT_EQ(out[kPathTextSize - 2], u'x');
  EXPECT_EQ(out[kPathTextSize - 1], 0);
  BytesToChars(nullptr, out, kPathTextSize);
  EXPECT_EQ(out[0], 0);
}

TEST(CharsToBytes, StoresByteForByteCutToTheBuffer) {
  struct Case {
    std::u16string text;
    size_t size;
    std::string expected;
  } cases[] = {
      {u"abc", 260, "abc"},
      {std::u16string(u"\u00e9\u00ff\u0080"), 260, "\xE9\xFF\x80"},
      {u"a\u0100b", 260, "a?b"},               // no byte for the character
      {std::u16string(300, u'y'), 260, std::string(259, 'y')},
      {std::u16string(u"ab\0cd", 5), 260, "ab"},  // the first zero character ends it
      {u"abcdef", 4, "abc"},
  };
  for (const Case& c : cases) {
    // Two bytes beyond the stated size keep their '#' unless the function writes past its limit.
    std::string buffer(c.size + 2, '#');
    size_t n = CharsToBytes(c.text.data(), c.text.size(), &buffer[0], c.size);
    EXPECT_EQ(std::string(buffer.c_str()), c.expected);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(buffer.substr(c.size), "##");
  }
}

TEST(CharsToBytes, TakesANullStringAsEmpty) {
  char buffer[4] = "xyz";
  // The character type is spelled out because it cannot be deduced from nullptr.
  EXPECT_EQ(CharsToBytes<char16_t>(nullptr, 0, buffer, sizeof buffer), 0u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
}  // namespace zqtext
