/*
 * Builds the fixed heads of the two image formats and reads them back. The writers place each
 * field through offsetof on the packed layouts and store it little-endian byte by byte, while the
 * reader uses the constant offsets that the header's static_asserts tie to those layouts. The
 * reader looks only at the head; whether the pixels are all there is left to
 * ImageFileHead::FitsIn.
 */
#include "common/image-formats/image_formats.h"

#include <cstring>

namespace zq {

std::array<uint8_t, kRaw1HeaderSize> MakeRaw1Header(uint32_t width, uint32_t height,
                                                     uint8_t bytesPerPixel) {
  // Zero-initialised, which also supplies the three zero bytes after the depth.
  std::array<uint8_t, kRaw1HeaderSize> head{};
  std::memcpy(head.data(), "RAW1", 4);
  PutLe32(head.data() + offsetof(Raw1Header, Width), width);
  PutLe32(head.data() + offsetof(Raw1Header, Height), height);
  head[offsetof(Raw1Header, BytesPerPixel)] = bytesPerPixel;
  return head;
}

namespace {

// Writes one 12-byte directory entry at byte offset at. The value field is a SHORT, so only the
// low 16 bits of value are stored.
void PutEntry(uint8_t* head, size_t at, uint16_t tag, uint32_t value) {
  const uint16_t kTypeShort = 3;
  PutLe16(head + at + offsetof(FixedTiffEntry, Tag), tag);
  PutLe16(head + at + offsetof(FixedTiffEntry, Type), kTypeShort);
  PutLe32(head + at + offsetof(FixedTiffEntry, Count), 1);
  PutLe16(head + at + offsetof(FixedTiffEntry, Value), value);
  PutLe16(head + at + offsetof(FixedTiffEntry, Pad), 0);
}

}  // namespace

std::array<uint8_t, kTiffPixelOffset> MakeFixedTiffHead(uint32_t width, uint32_t height,
                                                        uint16_t bitsPerSample) {
  std::array<uint8_t, kTiffPixelOffset> head{};
  uint8_t* h = head.data();
  h[0] = 'I';
  h[1] = 'I';
  PutLe16(h + offsetof(FixedTiffLayout, Magic), 42);
  // The directory starts at its entry count, byte 8, right after the 8-byte file header.
  PutLe32(h + offsetof(FixedTiffLayout, DirectoryOffset), offsetof(FixedTiffLayout, EntryCount));
  PutLe16(h + offsetof(FixedTiffLayout, EntryCount), 9);
  PutEntry(h, offsetof(FixedTiffLayout, SamplesPerPixel), 277, 1);
  PutEntry(h, offsetof(FixedTiffLayout, MinSampleValue), 280, 0);
  PutEntry(h, offsetof(FixedTiffLayout, MaxSampleValue), 281, bitsPerSample == 16 ? 15 : 255);
  PutEntry(h, offsetof(FixedTiffLayout, Photometric), 262, 1);
  PutEntry(h, offsetof(FixedTiffLayout, SubfileType), 255, 1);
  // The mask keeps the value within a SHORT: 0x12345 is stored as 0x2345. Callers with larger
  // images can't get the true size back from this head.
  PutEntry(h, offsetof(FixedTiffLayout, ImageWidth), 256, width & 0xFFFF);
  PutEntry(h, offsetof(FixedTiffLayout, ImageLength), 257, height & 0xFFFF);
  PutEntry(h, offsetof(FixedTiffLayout, BitsPerSample), 258, bitsPerSample);
  PutEntry(h, offsetof(FixedTiffLayout, StripOffsets), 273, kTiffPixelOffset);
  PutLe32(h + offsetof(FixedTiffLayout, NextDirectory), 0);
  return head;
}

// Reads nothing beyond the given length, so a length of 0 touches no data. For Short and Unknown
// the sizes stay at their zero defaults.
ImageFileHead ReadImageFileHead(const uint8_t* data, uint64_t length) {
  ImageFileHead head;
  // Only the low byte of the magic number 42, which is '*', is compared.
  const bool tiff = length >= 3 && data[0] == 'I' && data[1] == 'I' && data[2] == '*';
  const bool raw = length >= 4 && std::memcmp(data, "RAW1", 4) == 0;
  // Tested before the kinds, so that the fixed offsets below lie inside the data. A TIFF of 100
  // bytes is Short although its width at 78 is already there.
  if (length < 4 || (tiff && length < kTiffPixelOffset) || (raw && length < kRaw1HeaderSize)) {
    head.Kind = ImageFileKind::Short;
  } else if (tiff) {
    head.Kind = ImageFileKind::Tiff;
    head.Width = GetLe16(data + kTiffWidthOffset);
    head.Height = GetLe16(data + kTiffHeightOffset);
    // Depths other than 16 are read as one byte a sample.
    head.BytesPerSample = data[kTiffBitsOffset] == 16 ? 2 : 1;
    // The position is fixed by the format; the StripOffsets entry isn't consulted.
    head.PixelOffset = kTiffPixelOffset;
  } else if (raw) {
    head.Kind = ImageFileKind::Raw1;
    head.Width = GetLe32(data + kRawWidthOffset);
    head.Height = GetLe32(data + kRawHeightOffset);
    head.BytesPerSample = data[kRawBytesPerPixelOffset] == 2 ? 2 : 1;
    head.PixelOffset = kRaw1HeaderSize;
  }
  return head;
}

}  // namespace zq
