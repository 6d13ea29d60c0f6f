// The service's two image file formats, fixed byte by byte because several readers
// (image delivery, the test program, the imaging application) take width, height,
// depth and pixels from fixed offsets. Both are little-endian on disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/byte-order/byte_order.h"

namespace zq {

#pragma pack(push, 1)

// "RAW1" head: width and height, bytes per pixel (1 or 2), then the pixels at 16.
struct Raw1Header {
  char Magic[4];
  uint32_t Width;
  uint32_t Height;
  uint8_t BytesPerPixel;
  uint8_t Zero[3];
};

// One directory entry of the fixed TIFF: always type SHORT, count 1, value in the
// first two bytes of the value field.
struct FixedTiffEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  uint16_t Value;
  uint16_t Pad;
};

// The whole head of the service's TIFF: one directory of nine entries in this order
// (not sorted by tag, no strip byte counts), pixels right after it at offset 122.
struct FixedTiffLayout {
  char ByteOrder[2];
  uint16_t Magic;
  uint32_t DirectoryOffset;
  uint16_t EntryCount;
  FixedTiffEntry SamplesPerPixel;
  FixedTiffEntry MinSampleValue;
  FixedTiffEntry MaxSampleValue;
  FixedTiffEntry Photometric;
  FixedTiffEntry SubfileType;
  FixedTiffEntry ImageWidth;
  FixedTiffEntry ImageLength;
  FixedTiffEntry BitsPerSample;
  FixedTiffEntry StripOffsets;
  uint32_t NextDirectory;
};

#pragma pack(pop)

constexpr size_t kRaw1HeaderSize = 16;
constexpr size_t kTiffPixelOffset = 122;
constexpr size_t kTiffWidthOffset = 78;
constexpr size_t kTiffHeightOffset = 90;
constexpr size_t kTiffBitsOffset = 102;
constexpr size_t kRawWidthOffset = 4;
constexpr size_t kRawHeightOffset = 8;
constexpr size_t kRawBytesPerPixelOffset = 12;

#define ZQ_TIFF_VALUE_AT(field) (offsetof(FixedTiffLayout, field) + offsetof(FixedTiffEntry, Value))
static_assert(sizeof(FixedTiffEntry) == 12, "TIFF entry is 12 bytes");
static_assert(sizeof(Raw1Header) == kRaw1HeaderSize, "RAW1 head is 16 bytes");
static_assert(offsetof(Raw1Header, Width) == kRawWidthOffset, "RAW1 width at 4");
static_assert(offsetof(Raw1Header, Height) == kRawHeightOffset, "RAW1 height at 8");
static_assert(offsetof(Raw1Header, BytesPerPixel) == kRawBytesPerPixelOffset, "RAW1 depth at 12");
static_assert(sizeof(FixedTiffLayout) == kTiffPixelOffset, "TIFF pixels at 122");
static_assert(offsetof(FixedTiffLayout, EntryCount) == 8, "directory at 8");
static_assert(offsetof(FixedTiffLayout, SamplesPerPixel) == 10, "first entry at 10");
static_assert(ZQ_TIFF_VALUE_AT(SamplesPerPixel) == 18, "SamplesPerPixel value at 18");
static_assert(ZQ_TIFF_VALUE_AT(MinSampleValue) == 30, "MinSampleValue value at 30");
static_assert(ZQ_TIFF_VALUE_AT(MaxSampleValue) == 42, "MaxSampleValue value at 42");
static_assert(ZQ_TIFF_VALUE_AT(Photometric) == 54, "Photometric value at 54");
static_assert(ZQ_TIFF_VALUE_AT(SubfileType) == 66, "SubfileType value at 66");
static_assert(ZQ_TIFF_VALUE_AT(ImageWidth) == kTiffWidthOffset, "width at 78");
static_assert(ZQ_TIFF_VALUE_AT(ImageLength) == kTiffHeightOffset, "height at 90");
static_assert(ZQ_TIFF_VALUE_AT(BitsPerSample) == kTiffBitsOffset, "bits at 102");
static_assert(ZQ_TIFF_VALUE_AT(StripOffsets) == 114, "strip offset value at 114");
static_assert(offsetof(FixedTiffLayout, NextDirectory) == 118, "no next directory at 118");
#undef ZQ_TIFF_VALUE_AT

// The 16 head bytes of a RAW1 file.
std::array<uint8_t, kRaw1HeaderSize> MakeRaw1Header(uint32_t width, uint32_t height,
                                                     uint8_t bytesPerPixel);
// The 122 head bytes of a fixed TIFF of 8 or 16 bits a sample (width and height are
// stored with their low 16 bits only).
std::array<uint8_t, kTiffPixelOffset> MakeFixedTiffHead(uint32_t width, uint32_t height,
                                                        uint16_t bitsPerSample);

// What the readers take from the head of an image file.
// Short: too few bytes to tell or to hold the whole head (perhaps still being written).
enum class ImageFileKind { Unknown, Short, Tiff, Raw1 };

struct ImageFileHead {
  ImageFileKind Kind = ImageFileKind::Unknown;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BytesPerSample = 1;
  uint64_t PixelOffset = 0;
  // Width x height x bytes per sample, in 64 bits (a head may promise anything).
  uint64_t PixelBytes() const {
    return uint64_t(Width) * uint64_t(Height) * uint64_t(BytesPerSample);
  }
  // The file of this length holds every pixel the head promises.
  bool FitsIn(uint64_t fileLength) const {
    return PixelOffset <= fileLength && PixelBytes() <= fileLength - PixelOffset;
  }
};

// Reads a head by the readers' rules: "II*" is the fixed TIFF, "RAW1" the raw file,
// anything else Unknown; a file too short for its kind's head is Short.
ImageFileHead ReadImageFileHead(const uint8_t* data, uint64_t length);

}  // namespace zq
