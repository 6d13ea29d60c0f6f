#include "common/image-formats/image_dib.h"

#include <cstring>

namespace zq {

DibCheck PlanDib(const uint8_t* data, uint64_t length, int mode, DibPlan& plan) {
  plan.Head = ReadImageFileHead(data, length);
  if (plan.Head.Kind == ImageFileKind::Unknown) return DibCheck::UnknownKind;
  if (plan.Head.Kind == ImageFileKind::Short || !plan.Head.FitsIn(length)) return DibCheck::Short;
  const uint64_t width = plan.Head.Width;
  const uint64_t stride = mode == DIB_WITH_PALETTE ? (width + 3) / 4 * 4 : width;
  const uint64_t prefix = kDibHeaderSize + (mode == DIB_WITH_PALETTE ? kDibPaletteSize : 0);
  const uint64_t total = stride * uint64_t(plan.Head.Height) + prefix;  // no overflow: both < 2^33
  if (total > kDibMaxSize) return DibCheck::TooLarge;
  plan.Stride = uint32_t(stride);
  plan.TotalSize = total;
  return DibCheck::Ok;
}

uint8_t* WriteDibHead(uint8_t* out, uint32_t width, uint32_t height, int mode) {
  std::memset(out, 0, kDibHeaderSize);
  PutLe32(out, kDibHeaderSize);
  PutLe32(out + 4, width);
  PutLe32(out + 8, height);
  PutLe16(out + 12, 1);
  PutLe16(out + 14, 8);
  PutLe32(out + 24, kDibPixelsPerMetre);
  PutLe32(out + 28, kDibPixelsPerMetre);
  uint8_t* pixels = out + kDibHeaderSize;
  if (mode == DIB_WITH_PALETTE) {
    for (uint32_t i = 0; i < 256; ++i) {
      pixels[4 * i] = pixels[4 * i + 1] = pixels[4 * i + 2] = uint8_t(i);
      pixels[4 * i + 3] = 0;
    }
    pixels += kDibPaletteSize;
  }
  return pixels;
}

void WriteDib(const uint8_t* data, const DibPlan& plan, int mode, uint8_t* out) {
  const ImageFileHead& head = plan.Head;
  uint8_t* pixels = WriteDibHead(out, head.Width, head.Height, mode);
  const uint8_t* samples = data + head.PixelOffset;
  const uint64_t rowBytes = uint64_t(head.Width) * head.BytesPerSample;
  for (uint32_t r = 0; r < head.Height; ++r) {
    const uint8_t* in = samples + r * rowBytes;
    uint8_t* row = pixels + uint64_t(head.Height - 1 - r) * plan.Stride;
    if (head.BytesPerSample == 2) {
      for (uint32_t x = 0; x < head.Width; ++x) row[x] = uint8_t(GetLe16(in + 2 * x) >> 4);
    } else {
      for (uint32_t x = 0; x < head.Width; ++x) row[x] = in[x];
    }
  }
}

}  // namespace zq
