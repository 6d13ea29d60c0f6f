// Reading one image file (fixed TIFF or RAW1) into an 8-bit device-independent bitmap
// by the rules that image delivery and the test program share: rows bottom-up, 16-bit
// samples shifted down by four bits, a grey palette and padded rows in mode 1.
#pragma once

#include <cstdint>

#include "common/image-formats/image_formats.h"

namespace zq {

constexpr uint32_t kDibHeaderSize = 40;
constexpr uint32_t kDibPaletteSize = 1024;
constexpr uint32_t kDibPixelsPerMetre = 32258;
// Bitmaps handed out are kept well below what a 32-bit process can hold.
constexpr uint64_t kDibMaxSize = 0x40000000;

// Mode 1: grey palette, rows padded to multiples of 4; mode 2: neither.
enum DibMode : int { DIB_WITH_PALETTE = 1, DIB_PLAIN = 2 };

enum class DibCheck {
  Ok,
  UnknownKind,  // the head is of neither kind
  Short,        // the file holds fewer bytes than its head promises (or than a head)
  TooLarge,     // the bitmap would exceed kDibMaxSize
};

struct DibPlan {
  ImageFileHead Head;
  uint32_t Stride = 0;
  uint64_t TotalSize = 0;
};

// Checks a whole file image (data, length) for mode 1 or 2, in 64-bit arithmetic,
// before anything is allocated or read beyond the head.
DibCheck PlanDib(const uint8_t* data, uint64_t length, int mode, DibPlan& plan);

// Writes the 40-byte header of an 8-bit bitmap (and the grey palette in mode 1) into out;
// returns where the rows begin.
uint8_t* WriteDibHead(uint8_t* out, uint32_t width, uint32_t height, int mode);

// Writes the bitmap planned for this file into out (plan.TotalSize bytes, zero-filled).
void WriteDib(const uint8_t* data, const DibPlan& plan, int mode, uint8_t* out);

}  // namespace zq
