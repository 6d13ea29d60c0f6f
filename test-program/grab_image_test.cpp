/*
 * Checks how PlanGrabBitmap judges a file held in memory and what WriteGrabBitmap makes of it. The
 * helpers build TIFF and RAW files with zeroed pixels, which the sample tests then overwrite.
 * Planning is tested from bytes and length alone; the writing tests go through Written, which
 * plans first and hands that plan to the writer. Its output block starts out as 0xEE, so a byte
 * the writer left alone can be told from one it set to zero.
 */
#include "test-program/grab_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/byte-order/byte_order.h"
#include "common/image-formats/image_formats.h"

namespace uvotest {
namespace {

std::vector<uint8_t> TiffFile(uint32_t width, uint32_t height, uint16_t bits) {
  const auto head = zq::MakeFixedTiffHead(width, height, bits);
  std::vector<uint8_t> file(head.begin(), head.end());
  file.resize(file.size() + size_t(width) * height * (bits / 8));
  return file;
}

// pixelBytes is given apart from the head, so a case can promise more than the file holds: 3 x 2
// at 2 bytes needs 12, and 11 makes it Short.
std::vector<uint8_t> RawFile(uint32_t width, uint32_t height, uint8_t bytes, size_t pixelBytes) {
  const auto head = zq::MakeRaw1Header(width, height, bytes);
  std::vector<uint8_t> file(head.begin(), head.end());
  file.resize(file.size() + pixelBytes);
  return file;
}

std::vector<uint8_t> Prefix(std::vector<uint8_t> file, size_t length) {
  file.resize(length);
  return file;
}

struct HeadCase {
  const char* name;
  std::vector<uint8_t> file;
  GrabCheck check;
  uint32_t width, height, stride;
};

TEST(GrabImageTest, HeadsAreCheckedAgainstTheFileLength) {
  const HeadCase cases[] = {
      {"8-bit TIFF", TiffFile(5, 3, 8), GrabCheck::Image, 5, 3, 8},
      {"16-bit TIFF", TiffFile(8, 2, 16), GrabCheck::Image, 8, 2, 8},
      {"8-bit RAW", RawFile(4, 4, 1, 16), GrabCheck::Image, 4, 4, 4},
      {"16-bit RAW", RawFile(3, 2, 2, 12), GrabCheck::Image, 3, 2, 4},
      {"RAW one byte short", RawFile(3, 2, 2, 11), GrabCheck::Short, 0, 0, 0},
      {"TIFF head cut", Prefix(TiffFile(2, 2, 8), 100), GrabCheck::Short, 0, 0, 0},
      {"zero width", RawFile(0, 7, 2, 0), GrabCheck::NoPixels, 0, 0, 0},
      {"zero height", TiffFile(9, 0, 16), GrabCheck::NoPixels, 0, 0, 0},
      {"huge RAW head on a small file", RawFile(0xFFFFFFFF, 0xFFFFFFFF, 2, 64), GrabCheck::Short, 0, 0, 0},
      {"unknown head", std::vector<uint8_t>(64, 'x'), GrabCheck::Pattern, kPatternSide, kPatternSide,
       kPatternSide},
      {"three bytes", std::vector<uint8_t>{'I', 'I', '*'}, GrabCheck::Short, 0, 0, 0},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const GrabPlan plan = PlanGrabBitmap(c.file.data(), c.file.size());
    EXPECT_EQ(plan.Check, c.check);
    EXPECT_EQ(plan.Width, c.width);
    EXPECT_EQ(plan.Height, c.height);
    EXPECT_EQ(plan.Stride, c.stride);
    // 40 bytes of header and 256 palette entries of 4 bytes make 1064; 5 x 3 at stride 8 adds 24,
    // giving 1088.
    if (c.check == GrabCheck::Image || c.check == GrabCheck::Pattern)
      EXPECT_EQ(plan.BlockSize, uint64_t(c.height) * c.stride + 1064);
  }
}

TEST(GrabImageTest, BitmapTooLargeForMemoryIsRefused) {
  // 65535 x 65535 16-bit pixels: the head fits a file only in 64-bit arithmetic.
  std::vector<uint8_t> head(zq::kRaw1HeaderSize);
  const auto raw = zq::MakeRaw1Header(0x10000, 0x10000, 1);
  std::copy(raw.begin(), raw.end(), head.begin());
  // 65536 x 65536 one-byte pixels are 2^32 bytes, which would wrap to 0 in 32 bits. The length
  // passed covers head and pixels exactly, so the verdict cannot be Short; the buffer holds only
  // the head, so planning must not read past it.
  EXPECT_EQ(PlanGrabBitmap(head.data(), uint64_t(16) + 0x100000000ull).Check, GrabCheck::TooLarge);
}

std::vector<uint8_t> Written(const std::vector<uint8_t>& file) {
  const GrabPlan plan = PlanGrabBitmap(file.data(), file.size());
  std::vector<uint8_t> out(plan.BlockSize, 0xEE);
  WriteGrabBitmap(file.data(), plan, out.data());
  return out;
}

TEST(GrabImageTest, SixteenBitSamplesAreShiftedAndRowsStoredBottomUp) {
  std::vector<uint8_t> file = TiffFile(3, 2, 16);
  // Samples are expected shifted right by 4: 0x0010 gives 0x01, 0x0123 gives 0x12 and 0x0805 gives
  // 0x80.
  const uint16_t samples[] = {0x0010, 0x0FF0, 0xFFFF, 0x0000, 0x0123, 0x0805};
  for (int i = 0; i < 6; ++i) PutLe16(&file[122 + 2 * i], samples[i]);
  const std::vector<uint8_t> out = Written(file);
  EXPECT_EQ(GetLe32(&out[0]), 40u);
  EXPECT_EQ(GetLe32(&out[4]), 3u);
  EXPECT_EQ(GetLe32(&out[8]), 2u);
  EXPECT_EQ(GetLe16(&out[12]), 1u);
  EXPECT_EQ(GetLe16(&out[14]), 8u);
  EXPECT_EQ(GetLe32(&out[16]), 0u);
  EXPECT_EQ(GetLe32(&out[24]), 32258u);
  EXPECT_EQ(GetLe32(&out[32]), 0u);
  // Palette entry 200 starts at 40 + 800; its first byte is the grey value itself and its fourth
  // is zero.
  EXPECT_EQ(out[40 + 4 * 200], 200);
  EXPECT_EQ(out[40 + 4 * 200 + 3], 0);
  const uint8_t* rows = &out[1064];
  // The file's first row is the bitmap's last; the fill byte stays as it was.
  EXPECT_EQ(rows[4 + 0], 0x01);
  EXPECT_EQ(rows[4 + 1], 0xFF);
  EXPECT_EQ(rows[4 + 2], 0xFF);
  EXPECT_EQ(rows[4 + 3], 0xEE);
  EXPECT_EQ(rows[0], 0x00);
  EXPECT_EQ(rows[1], 0x12);
  EXPECT_EQ(rows[2], 0x80);
}

TEST(GrabImageTest, EightBitSamplesAreTakenUnchanged) {
  std::vector<uint8_t> file = RawFile(2, 2, 1, 4);
  file[16] = 7, file[17] = 8, file[18] = 9, file[19] = 250;
  const std::vector<uint8_t> out = Written(file);
  // Width 2 is padded to a stride of 4, so the two 0xEE are untouched padding, and the file's last
  // row, 9 and 250, comes first.
  const uint8_t expected[] = {9, 250, 0xEE, 0xEE, 7, 8};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(out[1064 + i], expected[i]) << i;
}

TEST(GrabImageTest, UnknownFileGivesTheDiagonalPattern) {
  const std::vector<uint8_t> out = Written(std::vector<uint8_t>(40, 'q'));
  EXPECT_EQ(GetLe32(&out[4]), kPatternSide);
  EXPECT_EQ(GetLe32(&out[8]), kPatternSide);
  const uint8_t* rows = &out[1064];
  // Black falls where row and column agree in their low four bits: row 17 and column 33 both give
  // 1, so the pixel is 0.
  for (uint32_t r : {0u, 1u, 17u, 255u})
    for (uint32_t c : {0u, 1u, 16u, 33u, 255u})
      EXPECT_EQ(rows[r * kPatternSide + c], (r & 15) == (c & 15) ? 0 : 255) << r << "," << c;
}

}  // namespace
}  // namespace uvotest
