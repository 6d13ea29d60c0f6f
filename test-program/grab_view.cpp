#include "test-program/grab_view.h"

#include <algorithm>
#include <vector>

namespace uvotest {

ViewSize ComputeViewSize(uint32_t imageWidth, uint32_t imageHeight, int clientHeight) {
  ViewSize view;
  if (imageHeight == 0) return view;
  // 64 bits: a tall client times a wide image must not wrap round to a small view.
  const uint64_t scaled = uint64_t(uint32_t(clientHeight)) * imageWidth / imageHeight;
  view.Width = uint32_t(std::min<uint64_t>(scaled, imageWidth));
  view.Height = std::min(uint32_t(clientHeight) - 20u, imageHeight);
  return view;
}

namespace {

// One view row by the column table, each pixel counted in one of four partial histograms
// so that neighbouring pixels of equal value do not wait on each other.
void SampleRow(const uint8_t* __restrict in, const uint32_t* __restrict column,
               uint8_t* __restrict out, uint32_t width, uint32_t* __restrict partial) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const uint8_t a = in[column[x]], b = in[column[x + 1]];
    const uint8_t c = in[column[x + 2]], d = in[column[x + 3]];
    out[x] = a;
    out[x + 1] = b;
    out[x + 2] = c;
    out[x + 3] = d;
    ++partial[a];
    ++partial[256 + b];
    ++partial[512 + c];
    ++partial[768 + d];
  }
  for (; x < width; ++x) ++partial[out[x] = in[column[x]]];
}

}  // namespace

void SampleView(const uint8_t* image, uint32_t imageWidth, uint32_t imageHeight,
                uint32_t imageStride, ViewSize view, uint8_t* out, Histogram& histogram) {
  histogram.fill(0);
  if (view.Width == 0 || view.Height == 0) return;
  std::vector<uint32_t> column(view.Width);
  for (uint32_t x = 0; x < view.Width; ++x) column[x] = uint32_t(uint64_t(x) * imageWidth / view.Width);
  std::vector<uint32_t> partial(4 * 256, 0);
  const uint32_t outStride = BitmapStride(view.Width);
  for (uint32_t y = 0; y < view.Height; ++y) {
    // Row y from the top of the view comes from row y x H / VH from the top of the image;
    // both bitmaps store their rows bottom-up.
    const uint32_t sourceRow = uint32_t(uint64_t(y) * imageHeight / view.Height);
    SampleRow(image + uint64_t(imageHeight - 1 - sourceRow) * imageStride, column.data(),
              out + uint64_t(view.Height - 1 - y) * outStride, view.Width, partial.data());
  }
  for (int i = 0; i < 256; ++i)
    histogram[i] = partial[i] + partial[256 + i] + partial[512 + i] + partial[768 + i];
}

int BarHeight(uint32_t count, uint32_t largest) {
  if (count == 0 || largest == 0) return 0;
  const int height = int(uint64_t(count) * kTallestBar / largest);
  return height == 0 ? 2 : height;
}

uint32_t LargestBin(const Histogram& histogram) {
  return *std::max_element(histogram.begin(), histogram.end());
}

std::array<ControlRect, 7> LayOutControls(int x, int a, int controlHeight, int bottom) {
  const int hc = controlHeight;
  return {{
      {1023, x, a + 40, 100, hc},
      {1022, x, a + 70, 100, hc},
      {1024, x, a + 100, 100, hc},
      {1028, x, a + 150, 150, hc},
      {1031, x, a + 180, 50, hc},
      {1015, x, bottom - 2 * hc - 20, 100, hc},
      {1, x, bottom - hc - 10, 100, hc},
  }};
}

// Views narrower than this keep the histogram where a view of this right edge puts it,
// clear of the texts and controls beside the view.
constexpr int kNarrowestHistogramRight = 300;

GrabLayout LayOutWithImage(ViewSize view) {
  GrabLayout layout;
  layout.HasImage = true;
  layout.View = view;
  layout.Right = kViewLeft + int(view.Width);
  layout.Bottom = kViewTop + int(view.Height);
  layout.HistogramX = std::max(layout.Right, kNarrowestHistogramRight) + 120;
  layout.HistogramBase = layout.Bottom - 10;
  layout.ControlsX = layout.Right + 10;
  layout.ControlsTop = 60;
  layout.ControlHeight = int(view.Height) / 20;
  return layout;
}

GrabLayout LayOutWithoutImage(int clientHeight) {
  GrabLayout layout;
  layout.Right = 2 * clientHeight / 3 + 10;
  layout.Bottom = clientHeight - 10;
  layout.ControlsX = layout.Right + 10;
  layout.ControlsTop = 20;
  layout.ControlHeight = clientHeight / 20;
  return layout;
}

}  // namespace uvotest
