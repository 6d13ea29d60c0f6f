#include "test-program/grab_view.h"

#include <gtest/gtest.h>

#include <vector>

namespace uvotest {
namespace {

struct ViewCase {
  uint32_t width, height;
  int clientHeight;
  uint32_t viewWidth, viewHeight;
};

TEST(GrabViewTest, ViewSizeForTheClientHeight) {
  const ViewCase cases[] = {
      {100, 80, 500, 100, 80},        // fits: shown at full size
      {1036, 1100, 600, 565, 580},    // reduced: width scaled by the whole client height
      {1500, 1380, 700, 760, 680},
      {300, 200, 10, 15, 200},        // client below 20 pixels: VH wraps and is cut to H
      {1, 3000, 500, 0, 480},         // too narrow for one column
      {640, 0, 500, 0, 0},            // no rows: no view
      {65535, 2, 100000, 65535, 2},   // CH x W would wrap in 32 bits
  };
  for (const ViewCase& c : cases) {
    const ViewSize view = ComputeViewSize(c.width, c.height, c.clientHeight);
    EXPECT_EQ(view.Width, c.viewWidth) << c.width << "x" << c.height << " in " << c.clientHeight;
    EXPECT_EQ(view.Height, c.viewHeight) << c.width << "x" << c.height << " in " << c.clientHeight;
  }
}

TEST(GrabViewTest, StrideIsTheNextMultipleOfFour) {
  const uint32_t cases[][2] = {{0, 0}, {1, 4}, {4, 4}, {5, 8}, {1035, 1036}, {1036, 1036}};
  for (const auto& c : cases) EXPECT_EQ(BitmapStride(c[0]), c[1]) << c[0];
}

TEST(GrabViewTest, SamplingTakesNearestRowsAndColumnsAndCountsThem) {
  // A 6 x 4 image whose pixel is 10 x row-from-top + column; stored bottom-up, stride 8.
  const uint32_t w = 6, h = 4, stride = 8;
  std::vector<uint8_t> image(h * stride, 0xEE);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t c = 0; c < w; ++c) image[(h - 1 - r) * stride + c] = uint8_t(10 * r + c);
  const ViewSize view{3, 2};
  std::vector<uint8_t> out(2 * 4, 0xAA);
  Histogram histogram;
  histogram.fill(99);
  SampleView(image.data(), w, h, stride, view, out.data(), histogram);
  // Top view row from image row 0, columns 0, 2, 4; bottom view row from image row 2.
  const uint8_t expected[] = {20, 22, 24, 0xAA, 0, 2, 4, 0xAA};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << i;
  uint32_t total = 0;
  for (uint32_t n : histogram) total += n;
  EXPECT_EQ(total, 6u);
  EXPECT_EQ(histogram[22], 1u);
  EXPECT_EQ(histogram[1], 0u);
}

TEST(GrabViewTest, BarHeights) {
  const uint32_t cases[][3] = {{0, 1000, 0}, {1000, 1000, 200}, {500, 1000, 100},
                               {1, 1000, 2}, {4, 1000, 2}, {5, 1000, 1}, {6, 1000, 1},
                               {7, 1000, 1}, {999, 1000, 199}, {3, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(BarHeight(c[0], c[1]), int(c[2])) << c[0] << "/" << c[1];
  Histogram histogram{};
  histogram[17] = 4;
  histogram[200] = 9;
  EXPECT_EQ(LargestBin(histogram), 9u);
}

TEST(GrabViewTest, LayoutBesideTheViewAndBesideTheEmptyFrame) {
  const GrabLayout with = LayOutWithImage(ViewSize{400, 500});
  EXPECT_EQ(with.Right, 410);
  EXPECT_EQ(with.Bottom, 510);
  EXPECT_EQ(with.HistogramX, 530);
  EXPECT_EQ(with.HistogramBase, 500);
  EXPECT_EQ(with.ControlsX, 420);
  EXPECT_EQ(with.ControlsTop, 60);
  EXPECT_EQ(with.ControlHeight, 25);
  // A narrow view keeps the histogram clear of the texts beside it.
  EXPECT_EQ(LayOutWithImage(ViewSize{100, 100}).HistogramX, 420);

  const GrabLayout without = LayOutWithoutImage(601);
  EXPECT_FALSE(without.HasImage);
  EXPECT_EQ(without.Right, 410);
  EXPECT_EQ(without.Bottom, 591);
  EXPECT_EQ(without.ControlsTop, 20);
  EXPECT_EQ(without.ControlHeight, 30);

  const auto controls = LayOutControls(420, 60, 25, 510);
  const ControlRect expected[] = {{1023, 420, 100, 100, 25}, {1022, 420, 130, 100, 25},
                                  {1024, 420, 160, 100, 25}, {1028, 420, 210, 150, 25},
                                  {1031, 420, 240, 50, 25},  {1015, 420, 440, 100, 25},
                                  {1, 420, 475, 100, 25}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(controls[i].Id, expected[i].Id);
    EXPECT_EQ(controls[i].Left, expected[i].Left);
    EXPECT_EQ(controls[i].Top, expected[i].Top) << controls[i].Id;
    EXPECT_EQ(controls[i].Width, expected[i].Width);
    EXPECT_EQ(controls[i].Height, expected[i].Height);
  }
}

}  // namespace
}  // namespace uvotest
