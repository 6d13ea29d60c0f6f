// The service's image and diagnostic file writers: fixed TIFF and RAW1 images, the
// histogram text files, and the file steps of a transfer (stage images, 16-bit copies,
// the image file itself). Every file is written whole under a short temporary name in its
// folder and renamed into place, so a failed write leaves no partial file behind.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "common/service-codes/service_codes.h"

namespace zq {

struct TiffImageInfo {
  uint32_t BitsPerSample;  // 16 or 8
  uint32_t Height;
  uint32_t Width;
};

// Writes bytes produced by fill into path: true only when every byte reached the disk
// and the file took its name; otherwise nothing is left at path or beside it.
bool WriteFileWhole(const std::string& path, const std::function<bool(std::FILE*)>& fill);

bool WriteTiff(const std::string& path, const TiffImageInfo& info, const void* pixels);
bool WriteTiff16(const uint16_t* pixels, const std::string& path, uint32_t width, uint32_t height);
bool WriteTiff8(const uint8_t* pixels, const std::string& path, uint32_t width, uint32_t height);
// A RAW1 file of 1 or 2 bytes a pixel; an existing file of that name is replaced.
bool WriteRaw1(const void* pixels, const std::string& path, uint32_t width, uint32_t height,
               uint8_t bytesPerPixel);

// The name of an image's histogram file: the last three characters become "his".
std::string HistogramPathFor(const std::string& imagePath);

// What a histogram file tells of the sensor beside the counts.
struct HistogramLabels {
  bool HighResolution = true;
  std::string SensorName;
};

// Five head lines and one line per counter (4,096 or 256), line ends CR LF.
bool WriteHistogramFile16(const uint32_t* counters, const std::string& path, uint32_t width,
                          uint32_t height, const HistogramLabels& labels);
bool WriteHistogramFile8(const uint32_t* counters, const std::string& path, uint32_t width,
                         uint32_t height, const HistogramLabels& labels);

// How the file steps name their files and report failures (the service's naming and
// coded messages through the transfer's port; tests give their own).
class ImageFilePort {
 public:
  virtual ~ImageFilePort() = default;
  // Fills path with a new name for mode; false when none can be made.
  virtual bool MakeImagePath(std::string& path, uint16_t mode) = 0;
  // Tells the user that the image file could not be written.
  virtual void ReportWriteFailed() = 0;
  // Told when an image file was written.
  virtual void ReportWritten() {}
  // Fills path with a new unique name for a 16-bit copy; false when none can be made.
  virtual bool MakeCopyPath(std::string& path) = 0;
  virtual HistogramLabels Labels() = 0;
};

// A 16-bit stage image and its histogram file (counters: that image's histogram, or
// nullptr to have it built into scratch). Left out when no name can be made.
void WriteStageImage(ImageFilePort& files, const uint16_t* pixels, uint32_t width, uint32_t height,
                     const uint32_t* counters, uint32_t* scratch);

// The 16-bit copy of the image as it stands.
void WriteSixteenBitCopy(ImageFilePort& files, const uint16_t* pixels, uint32_t width, uint32_t height);

// The image file by imageType (0 8-bit RAW, 1 16-bit RAW, 2 16-bit TIFF, 3 8-bit TIFF,
// others none), with its histogram file when asked (TIFF only). A file that cannot be
// named or written is reported; returns true only when an image file was written.
bool WriteImageFile(ImageFilePort& files, int32_t imageType, const void* pixels, uint32_t width,
                    uint32_t height, bool withHistogram, uint32_t* scratch);

}  // namespace zq
