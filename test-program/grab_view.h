// What the Image Grab dialog paints: the size of the scaled view for the client height,
// the view sampled from the image with its histogram, the histogram's bars, and where
// the dialog's controls go beside the view (or beside the empty frame).
#pragma once

#include <array>
#include <cstdint>

namespace uvotest {

constexpr int kViewLeft = 10;
constexpr int kViewTop = 10;
constexpr int kTallestBar = 200;

struct ViewSize {
  uint32_t Width = 0;
  uint32_t Height = 0;
};

// VW = CH x W / H (scaled by the whole client height) and VH = CH - 20 as an unsigned
// difference, each at most the image's own size. An image without rows gives no view.
ViewSize ComputeViewSize(uint32_t imageWidth, uint32_t imageHeight, int clientHeight);

using Histogram = std::array<uint32_t, 256>;

// Rows of an 8-bit bitmap are padded to multiples of 4 bytes.
inline uint32_t BitmapStride(uint32_t width) { return (width + 3) / 4 * 4; }

// Fills the view's rows (bottom-up, stride BitmapStride(view.Width)) from the image's rows
// (bottom-up, imageStride) by nearest neighbour, and counts every pixel written into
// histogram, which is cleared first. One pass over the view's pixels.
void SampleView(const uint8_t* image, uint32_t imageWidth, uint32_t imageHeight,
                uint32_t imageStride, ViewSize view, uint8_t* out, Histogram& histogram);

// Height of the bar of one bin: count x 200 / largest, at least 2 for a non-empty bin.
int BarHeight(uint32_t count, uint32_t largest);
uint32_t LargestBin(const Histogram& histogram);

struct ControlRect {
  int Id;
  int Left, Top, Width, Height;
};

// The dialog's controls in a column at x: the three option boxes, the cycle box and its
// interval edit from the top offset a, NoXrayGrab and OK up from the bottom edge.
std::array<ControlRect, 7> LayOutControls(int x, int a, int controlHeight, int bottom);

// Where the parts of a paint go, for a view of this size (an image shown) or for the
// empty frame (none).
struct GrabLayout {
  bool HasImage = false;
  ViewSize View;                  // with an image
  int Right = 0, Bottom = 0;      // right and bottom edge of the view or of the frame
  int HistogramX = 0, HistogramBase = 0;  // with an image
  int ControlsX = 0, ControlsTop = 0, ControlHeight = 0;
};

GrabLayout LayOutWithImage(ViewSize view);
GrabLayout LayOutWithoutImage(int clientHeight);

}  // namespace uvotest
