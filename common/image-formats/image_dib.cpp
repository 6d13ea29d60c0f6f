/*
 * Turns an image file held in memory into an 8-bit bottom-up bitmap in two steps. PlanDib reads
 * the head and works out row stride and total size; the caller then provides a buffer of that
 * size, and WriteDib fills it with header, optional palette and rows. WriteDib checks nothing
 * itself, so it needs a plan for which PlanDib returned Ok, with the same data and mode.
 */
#include "common/image-formats/image_dib.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zq {

// Head is filled whatever the result, but Stride and TotalSize are set only on Ok. A mode other
// than DIB_WITH_PALETTE counts as plain.
DibCheck PlanDib(const uint8_t* data, uint64_t length, int mode, DibPlan& plan) {
  plan.Head = ReadImageFileHead(data, length);
  if (plan.Head.Kind == ImageFileKind::Unknown) return DibCheck::UnknownKind;
  if (plan.Head.Kind == ImageFileKind::Short || !plan.Head.FitsIn(length)) return DibCheck::Short;
  const uint64_t width = plan.Head.Width;
  // Rounds up to a multiple of 4: width 1001 gives 1004 / 4 * 4 = 1004.
  const uint64_t stride = mode == DIB_WITH_PALETTE ? (width + 3) / 4 * 4 : width;
  const uint64_t prefix = kDibHeaderSize + (mode == DIB_WITH_PALETTE ? kDibPaletteSize : 0);
  const uint64_t total = stride * uint64_t(plan.Head.Height) + prefix;  // no overflow: both < 2^33
  if (total > kDibMaxSize) return DibCheck::TooLarge;
  plan.Stride = uint32_t(stride);
  plan.TotalSize = total;
  return DibCheck::Ok;
}

uint8_t* WriteDibHead(uint8_t* out, uint32_t width, uint32_t height, int mode) {
  // Leaves compression and the other unwritten fields at zero, which means uncompressed pixels.
  std::memset(out, 0, kDibHeaderSize);
  PutLe32(out, kDibHeaderSize);
  PutLe32(out + 4, width);
  // A positive height marks the rows as bottom-up, which WriteDib relies on.
  PutLe32(out + 8, height);
  PutLe16(out + 12, 1);
  PutLe16(out + 14, 8);
  PutLe32(out + 24, kDibPixelsPerMetre);
  PutLe32(out + 28, kDibPixelsPerMetre);
  uint8_t* pixels = out + kDibHeaderSize;
  if (mode == DIB_WITH_PALETTE) {
    for (uint32_t i = 0; i < 256; ++i) {
      // Entry i is the grey (i, i, i), so a pixel value is its own brightness; entry 200 holds C8
      // C8 C8 00.
      pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = uint8_t(i);
      pixels[4 * i + 3] = 0;
    }
    pixels += kDibPaletteSize;
  }
  return pixels;
}

namespace {

// One row of 16-bit little-endian samples v as (v >> 4) & 0xFF; eight samples a step
// where SSE2 is at hand (both targets have it), the output never overlapping the input.
void ShiftRow(const uint8_t* __restrict in, uint8_t* __restrict out, uint32_t width) {
  uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i lowByte = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
    // The pack saturates, so the mask must come first: 0x1234 >> 4 is 0x123, which would become
    // 255 instead of 0x23. Each step reads 32 bytes and writes 16 pixels.
    const __m128i packed = _mm_packus_epi16(_mm_and_si128(_mm_srli_epi16(a, 4), lowByte),
                                            _mm_and_si128(_mm_srli_epi16(b, 4), lowByte));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), packed);
  }
#endif
  // Handles the last width % 16 samples, or the whole row without SSE2; the cast drops the same
  // high bits as the mask.
  for (; x < width; ++x) out[x] = uint8_t(GetLe16(in + 2 * x) >> 4);
}

}  // namespace

void WriteDib(const uint8_t* data, const DibPlan& plan, int mode, uint8_t* out) {
  // Local copies: stores through the byte pointers could otherwise alias the plan.
  const uint32_t width = plan.Head.Width, height = plan.Head.Height, stride = plan.Stride;
  const uint32_t bytesPerSample = plan.Head.BytesPerSample;
  uint8_t* pixels = WriteDibHead(out, width, height, mode);
  const uint8_t* samples = data + plan.Head.PixelOffset;
  const uint64_t rowBytes = uint64_t(width) * bytesPerSample;
  for (uint32_t r = 0; r < height; ++r) {
    const uint8_t* in = samples + r * rowBytes;
    // File row 0 goes last: with height 2 it lands at pixels + stride. Padding bytes are not
    // written, hence the need for a zero-filled buffer.
    uint8_t* row = pixels + uint64_t(height - 1 - r) * stride;
    if (bytesPerSample == 2)
      ShiftRow(in, row, width);
    else
      std::memcpy(row, in, width);
  }
}

}  // namespace zq
