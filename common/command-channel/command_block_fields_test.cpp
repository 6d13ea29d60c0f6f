#include "common/command-channel/command_block_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Sets every byte of the block, so a field that a test does not assign has a known value.
ServiceCommandBlock FilledBlock(char fill) {
  ServiceCommandBlock block;
  std::memset(&block, fill, sizeof block);
  return block;
}

// Each value has differing bytes, so a swapped order would show: 0x01F4 must appear as F4 at
// offset 2 and 01 at offset 3.
TEST(ServiceCommandBlockLayout, FieldsAreLittleEndianAtTheirOffsets) {
  ServiceCommandBlock block = FilledBlock(0);
  block.Command = CMD_GET_STATUS;
  block.IntegrationTime = 0x01F4;
  block.Result = 0xA1B2;
  block.Reserved = 0x11223344;
  block.StatusWord = 0xC3D4;
  block.BatteryWord = 0xE5F6;
  const auto *bytes = reinterpret_cast<const unsigned char *>(&block);
  EXPECT_EQ(bytes[0], 5);
  EXPECT_EQ(bytes[2], 0xF4);
  EXPECT_EQ(bytes[3], 0x01);
  EXPECT_EQ(bytes[10], 0xB2);
  EXPECT_EQ(bytes[11], 0xA1);
  EXPECT_EQ(bytes[272], 0x44);
  EXPECT_EQ(bytes[275], 0x11);
  EXPECT_EQ(bytes[276], 0xD4);
  EXPECT_EQ(bytes[279], 0xE5);
}

// Codes from 128 upwards read as the byte minus 256, so 200 becomes -56.
TEST(CommandCode, ReadAsSignedByte) {
  const struct {
    unsigned char byte;
    int code;
  } cases[] = {{0, 0}, {1, 1}, {8, 8}, {127, 127}, {128, -128}, {200, -56}, {255, -1}};
  for (const auto &c : cases) {
    ServiceCommandBlock block = FilledBlock(0);
    block.Command = c.byte;
    EXPECT_EQ(CommandCodeOf(block), c.code) << int(c.byte);
  }
}

// 32767 is the largest value that stays positive in a signed 16-bit number; 32768 would read as
// -32768.
TEST(IntegrationTime, ZeroAndValuesThatReadNegativeAreRefused) {
  EXPECT_FALSE(IsAcceptedIntegrationTime(0));
  EXPECT_TRUE(IsAcceptedIntegrationTime(1));
  EXPECT_TRUE(IsAcceptedIntegrationTime(500));
  EXPECT_TRUE(IsAcceptedIntegrationTime(32767));
  EXPECT_FALSE(IsAcceptedIntegrationTime(32768));
  EXPECT_FALSE(IsAcceptedIntegrationTime(0xFFFF));
}

TEST(StoreImagePath, CopiesBytesUnchangedAndClearsTheRestOfTheField) {
  ServiceCommandBlock block = FilledBlock('x');
  // 0xE9 and 0xFF stay single bytes of the same value: no code-page conversion.
  const wchar_t path[] = L"c:\\kvltemp\\\u00e9t\u00ff\\KVL00001.TIF";
  EXPECT_TRUE(StoreImagePath(block, path, 260));
  EXPECT_STREQ(block.ImagePath, "c:\\kvltemp\\\xe9t\xff\\KVL00001.TIF");
  for (std::size_t i = std::strlen(block.ImagePath); i < kPathTextSize; ++i)
    ASSERT_EQ(block.ImagePath[i], 0) << i;
  EXPECT_EQ(block.Reserved, 0x78787878u) << "nothing beyond the field is written";
}

TEST(StoreImagePath, StopsAtTheFirstNulOrTheGivenLength) {
  ServiceCommandBlock block = FilledBlock('x');
  const wchar_t padded[] = L"c:\\a.tif\0garbage";
  // The length passed covers the text behind the embedded NUL too, so only the NUL can end the
  // copy.
  EXPECT_TRUE(StoreImagePath(block, padded, sizeof padded / sizeof padded[0]));
  EXPECT_STREQ(block.ImagePath, "c:\\a.tif");
  // Here the length ends it: four characters of the longer path are stored, and the result is
  // still true because a given limit does not count as a misfit.
  EXPECT_TRUE(StoreImagePath(block, L"c:\\abcdef", 4));
  EXPECT_STREQ(block.ImagePath, "c:\\a");
}

TEST(StoreImagePath, EmptyOrMissingTextGivesAnEmptyPath) {
  ServiceCommandBlock block = FilledBlock('x');
  EXPECT_TRUE(StoreImagePath(block, nullptr, 260));
  EXPECT_EQ(block.ImagePath[0], 0);
  block = FilledBlock('x');
  EXPECT_TRUE(StoreImagePath(block, L"", 260));
  EXPECT_EQ(block.ImagePath[kPathTextSize - 1], 0);
}

TEST(StoreImagePath, PathsThatDoNotFitLeaveTheFieldEmptyAndTerminated) {
  const std::wstring longest(kPathTextSize - 1, L'a');
  const std::wstring tooLong(kPathTextSize, L'a');
  const std::wstring wide = L"c:\\\u0100.tif";
  ServiceCommandBlock block = FilledBlock('x');
  EXPECT_TRUE(StoreImagePath(block, longest.c_str(), longest.size() + 1));
  EXPECT_EQ(std::strlen(block.ImagePath), kPathTextSize - 1);
  for (const std::wstring *text : {&tooLong, &wide}) {
    block = FilledBlock('x');
    EXPECT_FALSE(StoreImagePath(block, text->c_str(), text->size() + 1));
    for (std::size_t i = 0; i < kPathTextSize; ++i) ASSERT_EQ(block.ImagePath[i], 0) << i;
  }
}

}  // namespace
