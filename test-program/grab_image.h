// The bitmap that the Image Grab dialog makes of a fetched image file: the file's head
// checked against its real length, then an 8-bit bitmap with a grey palette and rows
// bottom-up (16-bit samples shifted down by four bits), or a test pattern for a file of
// another kind.
#pragma once

#include <cstdint>

#include "common/image-formats/image_dib.h"

namespace uvotest {

enum class GrabCheck {
  Image,     // a TIFF or RAW1 image file whose pixels are all there
  Pattern,   // a file of another kind: shown as the test pattern
  NoPixels,  // a head with a width or height of 0
  Short,     // fewer bytes than the head promises
  TooLarge,  // the bitmap would not fit in memory
};

// Size of the test pattern shown for a file of another kind.
constexpr uint32_t kPatternSide = 256;

struct GrabPlan {
  GrabCheck Check = GrabCheck::Pattern;
  zq::DibPlan Dib;      // for Image: the file's head and the bitmap's layout
  uint32_t Width = 0;   // of the bitmap
  uint32_t Height = 0;
  uint32_t Stride = 0;
  uint64_t BlockSize = 0;  // header, palette and rows
};

// Checks the file image (data, length) in 64-bit arithmetic; nothing beyond the head is
// read. A plan whose Check is Image or Pattern may be written with WriteGrabBitmap.
GrabPlan PlanGrabBitmap(const uint8_t* data, uint64_t length);

// Writes the planned bitmap into out (plan.BlockSize bytes); the fill bytes at the end
// of each row are not written.
void WriteGrabBitmap(const uint8_t* data, const GrabPlan& plan, uint8_t* out);

}  // namespace uvotest
