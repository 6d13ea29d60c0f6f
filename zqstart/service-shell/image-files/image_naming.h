// Image file naming: every image file of the service lives in one folder under a
// numbered name "KVL%05ld.TIF" (or ".RAW"). The choice of a name over one listing of the
// folder is pure; reading the real folder is Windows-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "common/service-codes/service_codes.h"

// ImagePathMode and kPathTextSize: common/service-codes/service_codes.h.

// Largest number a file name may carry to count: nine digits keep every number, the
// next free one and the cursor past it inside a signed 32-bit value.
constexpr int32_t LARGEST_IMAGE_NUMBER = 999999999;

// What one scan of the folder found. Only names the service itself makes count:
// "KVL" (any case), the number as "%05ld" writes it, then the end or '.' and any
// extension. Any such name raises the highest number (histogram files too); only the
// extensions "tif" and "raw" mark an image file of that number.
class ImageFolderListing {
 public:
  void Add(const char *fileName);

  int32_t Lowest() const { return lowest_; }
  int32_t Highest() const { return highest_; }
  // The smallest number >= from that has an image file, or -1.
  int32_t FirstImageFrom(int32_t from) const;
  bool HasTif(int32_t number) const;
  bool HasRaw(int32_t number) const;

 private:
  enum : uint8_t { TIF = 1, RAW = 2 };
  std::map<int32_t, uint8_t> images_;  // number -> TIF | RAW
  int32_t lowest_ = -1;                // -1 while nothing counted
  int32_t highest_ = -1;
};

// Reads a canonical image file name; false for every other name.
bool ParseImageFileName(const char *fileName, int32_t *number, const char **extension);

// Chooses a path in folder for mode (with or without IMAGE_RAW_EXT) and moves cursor as
// the delivery position. Returns 1 with the full path in out, 0 with out empty when
// nothing was found or the path does not fit size bytes.
uint16_t ChooseImagePath(const char *folder, const ImageFolderListing &listing,
                         uint16_t mode, int32_t *cursor, char *out, size_t size);
