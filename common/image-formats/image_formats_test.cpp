/*
 * Checks the image heads byte by byte and the bitmaps made from them. Small builders put together
 * whole files in memory from the same head functions that are under test, and the Dib helper runs
 * the plan and write steps in the order a caller must. Expected offsets and values are written out
 * as numbers, so a change to the layout shows up here even if writer and reader change together.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/image-formats/image_dib.h"
#include "common/image-formats/image_formats.h"

namespace zq {
namespace {

// Reads two little-endian bytes without the library's own helpers, keeping the TIFF checks
// independent of them.
uint16_t U16(const uint8_t* p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }

TEST(FixedTiffHead, EveryEntryAtItsOffset) {
  struct Case { uint16_t bits; uint16_t maxSample; };
  for (Case c : {Case{16, 15}, Case{8, 255}}) {
    auto head = MakeFixedTiffHead(1000, 1200, c.bits);
    const uint8_t* h = head.data();
    EXPECT_EQ(h[0], 'I');
    EXPECT_EQ(h[1], 'I');
    EXPECT_EQ(U16(h, 2), 42);
    // Joins two 16-bit halves into the 32-bit directory offset.
    EXPECT_EQ(U16(h, 4) | U16(h, 6) << 16, 8);
    EXPECT_EQ(U16(h, 8), 9);
    // tag, value in file order; type 3, count 1 and two zero bytes after each value
    const uint16_t expected[9][2] = {{277, 1},   {280, 0},    {281, c.maxSample},
                                     {262, 1},   {255, 1},    {256, 1000},
                                     {257, 1200}, {258, c.bits}, {273, 122}};
    for (int i = 0; i < 9; ++i) {
      // Entries are 12 bytes each and start at 10, so entry 5, the width, is at 70 and its value
      // at 78.
      const size_t at = 10 + 12 * i;
      SCOPED_TRACE(i);
      EXPECT_EQ(U16(h, at), expected[i][0]);
      EXPECT_EQ(U16(h, at + 2), 3);
      EXPECT_EQ(U16(h, at + 4), 1);
      EXPECT_EQ(U16(h, at + 6), 0);
      EXPECT_EQ(U16(h, at + 8), expected[i][1]);
      EXPECT_EQ(U16(h, at + 10), 0);
    }
    // The same values once more, at the absolute offsets that readers of the files use.
    EXPECT_EQ(U16(h, 78), 1000);
    EXPECT_EQ(U16(h, 90), 1200);
    EXPECT_EQ(h[102], c.bits);
    EXPECT_EQ(U16(h, 118) | U16(h, 120), 0);
  }
}

TEST(FixedTiffHead, SizesAboveSixteenBitsKeepTheLowBits) {
  auto head = MakeFixedTiffHead(0x12345, 0x10002, 8);
  EXPECT_EQ(U16(head.data(), 78), 0x2345);
  EXPECT_EQ(U16(head.data(), 90), 0x0002);
}

TEST(Raw1Head, Layout) {
  // The height has four different bytes, so a wrong byte order can't pass unnoticed.
  auto head = MakeRaw1Header(1001, 0x01020304, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.data()), 4), "RAW1");
  EXPECT_EQ(GetLe32(head.data() + 4), 1001u);
  EXPECT_EQ(GetLe32(head.data() + 8), 0x01020304u);
  EXPECT_EQ(head[12], 2);
  EXPECT_EQ(head[13] | head[14] | head[15], 0);
}

// The number of samples isn't checked against w x h, which lets a case build a file with missing
// pixels. With 8 bits only the low byte of each sample is stored.
std::vector<uint8_t> TiffFile(uint32_t w, uint32_t h, uint16_t bits, std::vector<uint16_t> px) {
  auto head = MakeFixedTiffHead(w, h, bits);
  std::vector<uint8_t> file(head.begin(), head.end());
  for (uint16_t v : px) {
    file.push_back(uint8_t(v));
    if (bits == 16) file.push_back(uint8_t(v >> 8));
  }
  return file;
}

// pixelBytes is independent of the size in the head, so the head can promise more than the file
// holds. The filler 0x80 is easy to tell from the zeros of padding.
std::vector<uint8_t> RawFile(uint32_t w, uint32_t h, uint8_t bpp, size_t pixelBytes) {
  auto head = MakeRaw1Header(w, h, bpp);
  std::vector<uint8_t> file(head.begin(), head.end());
  file.resize(file.size() + pixelBytes, 0x80);
  return file;
}

TEST(ImageFileHead, KindsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    ImageFileKind kind;
    DibCheck check;
  };
  std::vector<uint8_t> tiffHeadOnly = TiffFile(4, 2, 8, {});
  // 100 bytes include the width and height values but not the depth at 102, so the head is
  // incomplete.
  std::vector<uint8_t> cutTiff(tiffHeadOnly.begin(), tiffHeadOnly.begin() + 100);
  const Case cases[] = {
      {"tiff 8-bit", TiffFile(2, 1, 8, {1, 2}), ImageFileKind::Tiff, DibCheck::Ok},
      {"tiff missing pixels", TiffFile(4, 2, 8, {1, 2, 3}), ImageFileKind::Tiff, DibCheck::Short},
      {"tiff cut inside head", cutTiff, ImageFileKind::Short, DibCheck::Short},
      {"raw 16-bit", RawFile(3, 2, 2, 12), ImageFileKind::Raw1, DibCheck::Ok},
      {"raw missing a byte", RawFile(3, 2, 2, 11), ImageFileKind::Raw1, DibCheck::Short},
      {"raw promising 2^64 bytes", RawFile(0xFFFFFFFF, 0xFFFFFFFF, 2, 16), ImageFileKind::Raw1,
       DibCheck::Short},
      {"raw head only, 0 x 0", RawFile(0, 0, 1, 0), ImageFileKind::Raw1, DibCheck::NoPixels},
      {"raw width 0, height 0xFFFFFFFF", RawFile(0, 0xFFFFFFFF, 1, 0), ImageFileKind::Raw1, DibCheck::NoPixels},
      {"raw width 0, height 100,000,000", RawFile(0, 100000000, 2, 64), ImageFileKind::Raw1, DibCheck::NoPixels},
      {"raw height 0, width 0xFFFFFFFF", RawFile(0xFFFFFFFF, 0, 2, 64), ImageFileKind::Raw1, DibCheck::NoPixels},
      {"tiff width 0", TiffFile(0, 7, 16, {}), ImageFileKind::Tiff, DibCheck::NoPixels},
      {"tiff height 0", TiffFile(7, 0, 8, {}), ImageFileKind::Tiff, DibCheck::NoPixels},
      {"raw 1 x 1", RawFile(1, 1, 1, 1), ImageFileKind::Raw1, DibCheck::Ok},
      {"raw 100,000,000 rows of one pixel, file holds one", RawFile(1, 100000000, 1, 1), ImageFileKind::Raw1,
       DibCheck::Short},
      {"three bytes", {'I', 'I', '*'}, ImageFileKind::Short, DibCheck::Short},
      {"empty", {}, ImageFileKind::Short, DibCheck::Short},
      {"other kind", {'B', 'M', 0, 0, 0, 0}, ImageFileKind::Unknown, DibCheck::UnknownKind},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kind and check are separate results: a file with a whole head but too few pixels has a
    // proper kind and is still Short for PlanDib. The 3 x 2 raw file at two bytes a sample needs
    // exactly 12 pixel bytes, so 12 pass and 11 don't.
    EXPECT_EQ(ReadImageFileHead(c.file.data(), c.file.size()).Kind, c.kind);
    DibPlan plan;
    EXPECT_EQ(PlanDib(c.file.data(), c.file.size(), DIB_PLAIN, plan), c.check);
  }
}

TEST(ImageDib, BitmapTooLargeIsRefused) {
  // 60000 x 60000 one-byte pixels would be a 3.6 GB bitmap; the check comes first.
  auto file = RawFile(60000, 60000, 1, 0);
  DibPlan plan;
  // The length claims 3,600,000,016 bytes while the buffer has just the 16 of the head. This works
  // because PlanDib reads only the head, and it is needed because the true length would give Short
  // before the size limit is reached.
  EXPECT_EQ(PlanDib(file.data(), uint64_t(60000) * 60000 + 16, DIB_PLAIN, plan), DibCheck::TooLarge);
}

// Plans and writes in one go, for files expected to be valid. The buffer starts as zeros because
// WriteDib leaves the row padding alone.
std::vector<uint8_t> Dib(const std::vector<uint8_t>& file, int mode, DibPlan& plan) {
  EXPECT_EQ(PlanDib(file.data(), file.size(), mode, plan), DibCheck::Ok);
  std::vector<uint8_t> out(plan.TotalSize, 0);
  WriteDib(file.data(), plan, mode, out.data());
  return out;
}

TEST(ImageDib, HeaderPaletteAndPaddedRows) {
  // 4095 >> 4 is 255, the brightest pixel. The first sample, 0x1234, exceeds 12 bits and must come
  // out as 0x23, which shows that high bits are dropped and not clamped to 255.
  std::vector<uint16_t> px(1001 * 2, 4095);
  px[0] = 0x1234;  // top row, first pixel
  auto file = TiffFile(1001, 2, 16, px);
  DibPlan plan;
  auto dib = Dib(file, DIB_WITH_PALETTE, plan);
  // Width 1001 is padded to 1004; two rows plus 40 header and 1024 palette bytes make 3072.
  ASSERT_EQ(dib.size(), 1004u * 2 + 1064);
  EXPECT_EQ(GetLe32(dib.data()), 40u);
  EXPECT_EQ(GetLe32(dib.data() + 4), 1001u);
  EXPECT_EQ(GetLe32(dib.data() + 8), 2u);
  EXPECT_EQ(GetLe16(dib.data() + 12), 1);
  EXPECT_EQ(GetLe16(dib.data() + 14), 8);
  EXPECT_EQ(GetLe32(dib.data() + 16), 0u);
  EXPECT_EQ(GetLe32(dib.data() + 20), 0u);
  EXPECT_EQ(GetLe32(dib.data() + 24), 32258u);
  EXPECT_EQ(GetLe32(dib.data() + 28), 32258u);
  EXPECT_EQ(GetLe32(dib.data() + 32) | GetLe32(dib.data() + 36), 0u);
  EXPECT_EQ(GetLe32(dib.data() + 40 + 4 * 200), 0x00C8C8C8u);
  const uint8_t* bottomRow = dib.data() + 1064;       // file row 1
  const uint8_t* topRow = bottomRow + 1004;           // file row 0
  EXPECT_EQ(topRow[0], 0x23);
  EXPECT_EQ(topRow[1], 255);
  // With SSE2, 62 steps of 16 cover pixels 0 to 991, so pixel 1000 checks the scalar remainder of
  // the row.
  EXPECT_EQ(bottomRow[1000], 255);
  // The three padding bytes that bring the row to 1004.
  EXPECT_EQ(bottomRow[1001] | bottomRow[1002] | bottomRow[1003], 0);
}

TEST(ImageDib, PlainModeHasNeitherPaletteNorPadding) {
  auto file = RawFile(1001, 1, 1, 1001);
  file[16] = 200;
  DibPlan plan;
  auto dib = Dib(file, DIB_PLAIN, plan);
  // An odd row length stays as it is in this mode, and the pixels follow the 40-byte header
  // directly.
  ASSERT_EQ(dib.size(), 1001u + 40);
  EXPECT_EQ(dib[40], 200);
  EXPECT_EQ(dib[41], 0x80);
}

}  // namespace
}  // namespace zq
