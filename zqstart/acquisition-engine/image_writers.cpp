/*
 * Puts images and histograms on disk, each as one head or text block followed by any pixels. The
 * TIFF, RAW1 and histogram writers hand WriteFileWhole a function that fills an open file, and
 * leave creating, closing and renaming to it. The transfer steps sit on top: they ask the
 * ImageFilePort for a name, write the image, then derive the histogram's name from it. Nothing is
 * kept between calls; pixels, counters and scratch belong to the caller.
 */
#include "zqstart/acquisition-engine/image_writers.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/image-formats/image_formats.h"
#include "zqstart/acquisition-engine/image_correction.h"
#include "zqstart/acquisition-engine/replace_file.h"

namespace zq {

namespace {

// Cuts at the last slash of either kind; a bare a.tif gives the current folder. Sharing the final
// file's folder lets the later move be a plain rename.
std::string TemporaryNameBeside(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return NewTemporaryFileIn(cut == std::string::npos ? std::string(".") : path.substr(0, cut));
}

// One call for the whole block: the stream passes a block larger than its buffer to the
// system in one write, which costs a fraction of many small ones.
bool WriteAll(std::FILE* file, const void* data, size_t count) {
  return std::fwrite(data, 1, count, file) == count;
}

}  // namespace

// The result of fill is only one condition: flush, close and move must succeed too. Until the
// move, an existing file at path stays as it was.
bool WriteFileWhole(const std::string& path, const std::function<bool(std::FILE*)>& fill) {
  const std::string temporary = TemporaryNameBeside(path);
  if (temporary.empty()) return false;
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) {
    // The name helper has already created the file, so a failed open must still remove it.
    std::remove(temporary.c_str());
    return false;
  }
  bool good = fill(file);
  // The call stands left of && so that it runs even after a failed fill; buffered bytes may meet a
  // full disk only here.
  good = std::fflush(file) == 0 && good;
  // Closing comes before the move and the remove, because Windows does not rename or delete a file
  // that fopen still holds open.
  good = std::fclose(file) == 0 && good;
  if (good && MoveIntoPlace(temporary, path)) return true;
  std::remove(temporary.c_str());
  return false;
}

bool WriteTiff(const std::string& path, const TiffImageInfo& info, const void* pixels) {
  const auto head = MakeFixedTiffHead(info.Width, info.Height, uint16_t(info.BitsPerSample));
  // 1000 by 1200 at 16 bits gives 2,400,000 bytes; a depth other than 16 counts as one byte a
  // pixel.
  const size_t bytes = size_t(info.Width) * info.Height * (info.BitsPerSample == 16 ? 2 : 1);
  return WriteFileWhole(path, [&](std::FILE* file) {
    return WriteAll(file, head.data(), head.size()) && WriteAll(file, pixels, bytes);
  });
}

bool WriteTiff16(const uint16_t* pixels, const std::string& path, uint32_t width, uint32_t height) {
  return WriteTiff(path, TiffImageInfo{16, height, width}, pixels);
}

bool WriteTiff8(const uint8_t* pixels, const std::string& path, uint32_t width, uint32_t height) {
  return WriteTiff(path, TiffImageInfo{8, height, width}, pixels);
}

bool WriteRaw1(const void* pixels, const std::string& path, uint32_t width, uint32_t height,
               uint8_t bytesPerPixel) {
  const auto head = MakeRaw1Header(width, height, bytesPerPixel);
  const size_t bytes = size_t(width) * height * bytesPerPixel;
  return WriteFileWhole(path, [&](std::FILE* file) {
    return WriteAll(file, head.data(), head.size()) && WriteAll(file, pixels, bytes);
  });
}

std::string HistogramPathFor(const std::string& imagePath) {
  std::string path = imagePath;
  // Counts characters and does not look for a dot, so it expects a three-letter extension:
  // KVL00002.TIF becomes KVL00002.his. Shorter names come back unchanged.
  if (path.size() >= 3) path.replace(path.size() - 3, 3, "his");
  return path;
}

namespace {

// Appends one formatted line with its line feed stored as CR LF (the file's text form).
template <typename... Args>
void AppendLine(std::string& text, const char* format, Args... args) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, format, args...);
  // snprintf returns the length the full line would have had, so the copy is capped at the 159
  // characters the buffer can hold; a negative result copies nothing.
  text.append(line, std::min<size_t>(n > 0 ? size_t(n) : 0, sizeof line - 1));
  if (!text.empty() && text.back() == '\n') text.insert(text.size() - 1, "\r");
}

bool WriteHistogramFile(const uint32_t* counters, uint32_t levels, const std::string& path, uint32_t width,
                        uint32_t height, const HistogramLabels& labels) {
  std::string text;
  AppendLine(text, ";histogram \n");
  AppendLine(text, ";Size X     = %ld  \n", long(width));
  AppendLine(text, ";Size Y     = %ld \n", long(height));
  AppendLine(text, ";Resolution = %s  \n", labels.HighResolution ? "HIGH" : "LOW");
  AppendLine(text, ";Sensor     = %.32s  \n", labels.SensorName.c_str());
  for (uint32_t i = 0; i < levels; ++i) {
    AppendLine(text, "%6ld = %9ld  %c \n", long(i), long(counters[i]), counters[i] ? '*' : ' ');
  }
  return WriteFileWhole(path, [&](std::FILE* file) { return WriteAll(file, text.data(), text.size()); });
}

}  // namespace

bool WriteHistogramFile16(const uint32_t* counters, const std::string& path, uint32_t width,
                          uint32_t height, const HistogramLabels& labels) {
  return WriteHistogramFile(counters, 4096, path, width, height, labels);
}

bool WriteHistogramFile8(const uint32_t* counters, const std::string& path, uint32_t width,
                         uint32_t height, const HistogramLabels& labels) {
  return WriteHistogramFile(counters, 256, path, width, height, labels);
}

// Failures go unreported here, and the histogram follows only once the image is in place. Scratch
// is touched only when counters is null.
void WriteStageImage(ImageFilePort& files, const uint16_t* pixels, uint32_t width, uint32_t height,
                     const uint32_t* counters, uint32_t* scratch) {
  std::string path;
  if (!files.MakeImagePath(path, IMAGE_NEW)) return;
  if (!WriteTiff16(pixels, path, width, height)) return;
  if (!counters) {
    BuildHistogram16(pixels, width, height, scratch);
    counters = scratch;
  }
  WriteHistogramFile16(counters, HistogramPathFor(path), width, height, files.Labels());
}

void WriteSixteenBitCopy(ImageFilePort& files, const uint16_t* pixels, uint32_t width, uint32_t height) {
  std::string unused;
  files.MakeImagePath(unused, IMAGE_NEW);  // keeps the naming's side effects on the image folder
  std::string path;
  if (files.MakeCopyPath(path)) WriteTiff16(pixels, path, width, height);
}

// The pixels must already have the layout of imageType, two bytes each for 1 and 2, one for 0 and
// 3, as nothing is converted here. A histogram that cannot be written changes neither the result
// nor the reports.
bool WriteImageFile(ImageFilePort& files, int32_t imageType, const void* pixels, uint32_t width,
                    uint32_t height, bool withHistogram, uint32_t* scratch) {
  // Refused before a name is asked for, so no name is used up and nothing is reported.
  if (imageType < 0 || imageType > 3) return false;
  const bool raw = imageType <= 1;
  std::string path;
  bool written = files.MakeImagePath(path, raw ? IMAGE_NEW | IMAGE_RAW_EXT : IMAGE_NEW);
  if (written) {
    switch (imageType) {
      case 0: written = WriteRaw1(pixels, path, width, height, 1); break;
      case 1: written = WriteRaw1(pixels, path, width, height, 2); break;
      case 2: written = WriteTiff16(static_cast<const uint16_t*>(pixels), path, width, height); break;
      default: written = WriteTiff8(static_cast<const uint8_t*>(pixels), path, width, height); break;
    }
  }
  if (!written) {
    files.ReportWriteFailed();
    return false;
  }
  files.ReportWritten();
  if (withHistogram && imageType == 2) {
    BuildHistogram16(static_cast<const uint16_t*>(pixels), width, height, scratch);
    WriteHistogramFile16(scratch, HistogramPathFor(path), width, height, files.Labels());
  } else if (withHistogram && imageType == 3) {
    BuildHistogram8(static_cast<const uint8_t*>(pixels), width, height, scratch);
    WriteHistogramFile8(scratch, HistogramPathFor(path), width, height, files.Labels());
  }
  return true;
}

}  // namespace zq
