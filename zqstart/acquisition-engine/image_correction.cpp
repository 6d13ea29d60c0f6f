#include "zqstart/acquisition-engine/image_correction.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/image-formats/image_formats.h"
#include "zqstart/acquisition-engine/eighth_root.h"

using namespace correction_state;

namespace correction_state {
// The full range goes with the zero doses below: DoseFromBounds(0, kTopLevel) is 0.
uint32_t CalcMin = 0, CalcMax = zq::kTopLevel, UsedMin = 0, UsedMax = zq::kTopLevel;
uint32_t PeakBin = 0, DoseUsed = 0, DoseCalc = 0;
uint8_t OutputDepth = 0;
}  // namespace correction_state

void PublishCorrectionResults(const zq::CorrectionResults& r) {
  CalcMin = r.CalcMin;
  CalcMax = r.CalcMax;
  UsedMin = r.UsedMin;
  UsedMax = r.UsedMax;
  PeakBin = r.PeakBin;
  DoseUsed = r.DoseUsed;
  DoseCalc = r.DoseCalc;
  OutputDepth = r.OutputDepth;
}

namespace zq {

namespace {

size_t PixelCount(uint32_t width, uint32_t height) { return size_t(width) * height; }

#if defined(__i386__) && !defined(__SSE2_MATH__)
// The x87 unit rounds each result to 64 bits of mantissa unless told otherwise, and a new
// thread may start with either setting: for its scope this rounds every operation to 53
// bits, to nearest, so that sums, products and quotients are those of double arithmetic.
class DoubleRounding {
 public:
  DoubleRounding() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_));
    const uint16_t doubleToNearest = uint16_t((saved_ & ~0x0F00) | 0x0200);
    __asm__ volatile("fldcw %0" : : "m"(doubleToNearest) : "memory");
  }
  ~DoubleRounding() { __asm__ volatile("fldcw %0" : : "m"(saved_) : "memory"); }
  DoubleRounding(const DoubleRounding&) = delete;
  DoubleRounding& operator=(const DoubleRounding&) = delete;

 private:
  uint16_t saved_;
};
#else
// SSE2 and other units round every double operation to 53 bits already.
struct DoubleRounding {};
#endif

// Counts rows 2.. of a packed image of any sample type.
template <typename Sample>
void CountRows(const Sample* pixels, uint32_t width, uint32_t height, uint32_t* counters) {
  // With fewer than two rows the start would lie beyond end, and the loop, which stops only on
  // equality, would run on.
  if (height <= 2) return;
  const Sample* end = pixels + PixelCount(width, height);
  for (const Sample* p = pixels + PixelCount(width, 2); p != end; ++p) ++counters[*p];
}

}  // namespace

// Swaps row j with row height - 1 - j and inverts both in the same pass. The XOR turns over the
// low 12 bits, 0x0123 to 0x0EDC, and leaves higher bits as they are.
void FlipAndInvert(uint16_t* pixels, uint32_t width, uint32_t height) {
  for (uint32_t j = 0; j < height / 2; ++j) {
    uint16_t* a = pixels + PixelCount(width, j);
    uint16_t* b = pixels + PixelCount(width, height - 1 - j);
    for (uint32_t x = 0; x < width; ++x) {
      const uint16_t top = a[x];
      a[x] = b[x] ^ 0x0FFF;
      b[x] = top ^ 0x0FFF;
    }
  }
  // An odd height leaves one row without a partner, such as row 2 of 5; it stays in place and is
  // only inverted.
  if (height % 2) {
    uint16_t* middle = pixels + PixelCount(width, height / 2);
    for (uint32_t x = 0; x < width; ++x) middle[x] ^= 0x0FFF;
  }
}

// Reads size, depth and pixels at fixed offsets and follows no tags, so the file must have that
// exact layout. False means that the file did not open; a short file still gives true.
bool LoadTestTif(const std::string& path, uint16_t* pixels, uint32_t width, uint32_t height) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  // Bytes that the file lacks read as 0xFF, the head's as well as the pixels'.
  auto readBytes = [file](uint8_t* to, size_t count) {
    const size_t got = std::fread(to, 1, count, file);
    std::memset(to + got, 0xFF, count - got);
  };
  uint8_t head[kTiffPixelOffset];
  readBytes(head, sizeof head);
  const uint32_t fileWidth = GetLe16(head + kTiffWidthOffset);
  const uint32_t fileHeight = GetLe16(head + kTiffHeightOffset);
  // Any depth other than 16 is read as one byte per pixel.
  const uint32_t bytes = head[kTiffBitsOffset] == 16 ? 2 : 1;
  const uint32_t taken = std::min(width, fileWidth);
  std::vector<uint8_t> row(size_t(taken) * bytes);
  // Rows and columns that the file does not cover stay 0: a file 100 wide in an image 120 wide
  // leaves columns 100 to 119 at 0.
  std::fill(pixels, pixels + PixelCount(width, height), 0);
  for (uint32_t j = 0; j < std::min(height, fileHeight); ++j) {
    readBytes(row.data(), row.size());
    uint16_t* out = pixels + PixelCount(width, j);
    for (uint32_t x = 0; x < taken; ++x) {
      out[x] = bytes == 2 ? GetLe16(row.data() + 2 * x) : row[x];
    }
    // Skips the unused end of a wider row, so the next read begins at a row start: 1200 columns
    // into 1000 at 16 bits skip 400 bytes.
    if (fileWidth > width) std::fseek(file, long(fileWidth - width) * long(bytes), SEEK_CUR);
  }
  std::fclose(file);
  return true;
}

namespace {

// One line of a pattern file, at most 50 characters with its line feed. False for a
// longer line or one that the end of the file cuts off; eofMet tells of the end.
bool ReadPatternLine(std::FILE* file, char (&line)[51], bool& eofMet) {
  for (int n = 0; n < 50; ++n) {
    const int ch = std::getc(file);
    if (ch == EOF) {
      eofMet = true;
      return false;
    }
    line[n] = char(ch);
    if (ch == '\n') {
      // n is at most 49 here, so the terminator still fits at index 50.
      line[n + 1] = 0;
      return true;
    }
  }
  return false;
}

// Leading blanks, an optional sign, decimal digits up to the first other character.
int32_t ParsePatternNumber(const char* text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  int64_t value = 0;
  // Limiting after each digit keeps the next product within int64_t however many digits follow:
  // 99999999999 ends as 2147483647. Text without digits gives 0.
  for (; *text >= '0' && *text <= '9'; ++text) value = std::min<int64_t>(value * 10 + (*text - '0'), INT32_MAX);
  return int32_t(negative ? -value : value);
}

}  // namespace

// False means that the file did not open. Reading ends without an error at the first line
// ReadPatternLine refuses, so a last number without a line feed is dropped. An empty file gives
// just the three closing zeros.
bool ReadPatternList(const std::string& path, std::vector<int32_t>& list) {
  list.clear();
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char line[51];
  bool eofMet = false;
  // Room is kept for the three zeros that end the list.
  while (list.size() < kPatternListSize - 3 && ReadPatternLine(file, line, eofMet)) {
    list.push_back(ParsePatternNumber(line));
    if (list.size() % 2 == 0 && eofMet) break;
  }
  std::fclose(file);
  list.insert(list.end(), 3, 0);
  return true;
}

// The list holds pairs of a run length and a value, used up in reading order over the inner pixels
// and across row ends. {3, 500, 2, 900, 0, 0, 0} paints three pixels 500 and two 900, then meets a
// count of 0 and paints the rest with the fallback, also 900.
void PaintPattern(const std::vector<int32_t>& list, uint16_t* pixels, uint32_t width, uint32_t height) {
  const size_t read = list.size() >= 3 ? list.size() - 3 : 0;
  // The last number read, before the three closing zeros, fills the border and whatever follows
  // the runs. A list without numbers paints 100 everywhere.
  const uint16_t fallback = read ? uint16_t(list[read - 1]) : 100;
  size_t pair = 0;
  int64_t count = list.size() >= 2 ? list[0] : 0;
  for (uint32_t j = 0; j < height; ++j) {
    uint16_t* row = pixels + PixelCount(width, j);
    for (uint32_t x = 0; x < width; ++x) {
      // Rows 0 to 5, columns 0 to 20 and the last 10 columns form the border. The signed 64-bit
      // subtraction lets a width of 8 give -2, where unsigned arithmetic would wrap to a huge
      // limit.
      const bool inner = j > 5 && x > 20 && int64_t(x) < int64_t(width) - 10;
      if (!inner || count == 0) {
        row[x] = fallback;
        continue;
      }
      row[x] = uint16_t(list[pair + 1]);
      // The next pair lies at pair + 2 and pair + 3, so both must exist before moving on.
      if (--count == 0 && pair + 3 < list.size()) {
        pair += 2;
        count = list[pair];
      }
    }
  }
}

void PaintFormula(uint16_t* pixels, uint32_t width, uint32_t height) {
  for (uint32_t j = 0; j < height; ++j) {
    uint16_t* row = pixels + PixelCount(width, j);
    // The product is cut to 16 bits: x = 400 and j = 200 give 80000, stored as 14464.
    for (uint32_t x = 0; x < width; ++x) row[x] = x == j ? kTopLevel : uint16_t(x * j);
  }
}

// Tries the sources in order and returns which one was used, so the image is filled in every case.
// A tif that opens wins even when it is cut short, because LoadTestTif fills in the lacking bytes.
int LoadTestSource(uint16_t* pixels, uint32_t width, uint32_t height, const TestSourcePaths& paths) {
  if (LoadTestTif(paths.TestTif, pixels, width, height)) return 1;
  std::vector<int32_t> list;
  if (ReadPatternList(paths.Pattern, list)) {
    PaintPattern(list, pixels, width, height);
    return 2;
  }
  PaintFormula(pixels, width, height);
  return 3;
}

void BuildHistogram16(const uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters) {
  std::fill(counters, counters + kHistogramCounters, 0);
  CountRows(pixels, width, height, counters);
}

void BuildHistogram8(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t* counters) {
  std::fill(counters, counters + 256, 0);
  CountRows(pixels, width, height, counters);
}

// Closes the rows up in place and returns the new width, which callers must use as the row length
// from then on. With 1036 columns and 36 dark, row 1 moves from index 1072 to 1000. A target never
// starts after its source, so rows still to be read stay intact.
uint32_t RemoveDarkColumns(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t darkColumns,
                           uint32_t* counters) {
  std::fill(counters, counters + kHistogramCounters, 0);
  // Without this limit, more dark columns than the width would wrap kept to a huge number.
  darkColumns = std::min(darkColumns, width);
  const uint32_t kept = width - darkColumns;
  for (uint32_t j = 0; j < height; ++j) {
    const uint16_t* from = pixels + PixelCount(width, j) + darkColumns;
    uint16_t* to = pixels + PixelCount(kept, j);
    // Source and target can overlap within a row, which memcpy does not allow.
    std::memmove(to, from, kept * sizeof(uint16_t));
    // Leaves out the first two rows as CountRows does, so both ways give the same histogram.
    if (j >= 2) {
      for (uint32_t x = 0; x < kept; ++x) ++counters[to[x]];  // counted while the row is at hand
    }
  }
  return kept;
}

void EqualizeImage(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters) {
  [[maybe_unused]] const DoubleRounding rounding;
  std::vector<double> weights(kTopLevel + 1);  // each root taken once, used twice
  double sum = 0;
  for (uint32_t i = 0; i <= kTopLevel; ++i) {
    weights[i] = EighthRoot(counters[i]);
    sum += weights[i];
  }
  if (sum != 0) {
    const double scale = kTopLevel / sum;
    double running = 0;
    for (uint32_t i = 0; i <= kTopLevel; ++i) {
      running += weights[i] * scale;
      counters[i] = uint32_t(running);
    }
  }
  uint16_t* end = pixels + PixelCount(width, height);
  for (uint16_t* p = pixels; p != end; ++p) *p = uint16_t(counters[*p]);
}

void DespeckleImage(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t threshold) {
  if (width < 3 || height < 3) return;
  const uint32_t limit = threshold & 0xFFFF;
  // Column sums of the three rows around row i: row i-1 already filtered, rows i and
  // i+1 not yet. Row i is written only after all its sums are taken.
  std::vector<int32_t> columns(width);
  for (uint32_t i = 1; i + 1 < height; ++i) {
    const uint16_t* above = pixels + PixelCount(width, i - 1);
    uint16_t* row = pixels + PixelCount(width, i);
    const uint16_t* below = pixels + PixelCount(width, i + 1);
    for (uint32_t x = 0; x < width; ++x) columns[x] = int32_t(above[x]) + row[x] + below[x];
    for (uint32_t x = 1; x + 1 < width; ++x) {
      // An unsigned quotient by a constant: a multiplication, in vector registers where
      // there are any, and exact on every unit.
      const uint32_t sum = uint32_t(columns[x - 1] + columns[x] + columns[x + 1]);
      const int32_t mean = int32_t(sum / 9u);
      const int32_t v = row[x];
      const int32_t difference = v > mean ? v - mean : mean - v;
      row[x] = difference <= int32_t(limit) ? uint16_t(mean) : uint16_t(v);
    }
  }
}

void LogarithmicImage(uint16_t* pixels, uint32_t width, uint32_t height) {
  // v * v / 4095 in integers equals the truncated double quotient for all 16-bit v.
  uint16_t* end = pixels + PixelCount(width, height);
  // The curve is a square scaled back to kTopLevel: 2048 becomes 1024, while 0 and 4095 stay. The
  // unsigned cast matters because 65535 squared fits in uint32_t but not in int.
  for (uint16_t* p = pixels; p != end; ++p) *p = uint16_t(uint32_t(*p) * *p / kTopLevel);
}

void ApplyOptionsBeforeStretch(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters,
                               const CorrectionOptions& o) {
  bool changed = false;
  // Equalizing goes first because it reads the counters, which would no longer match after another
  // step. For Equ, Desp and Log, 1 asks for the step here and 2 for the step after the stretch, in
  // ConvertToOutput.
  if (o.Equalize || o.Equ == 1) {
    EqualizeImage(pixels, width, height, counters);
    changed = true;
  }
  if (o.Despeckle || o.Desp == 1) {
    DespeckleImage(pixels, width, height, uint32_t(o.DespTr));
    changed = true;
  }
  if (o.Logarithmic || o.Log == 1) {
    LogarithmicImage(pixels, width, height);
    changed = true;
  }
  // Counted once after the last step that changed the image (no step reads the counters
  // of the one before); unchanged, they already hold the image's histogram.
  if (changed) BuildHistogram16(pixels, width, height, counters);
}

namespace {

// Searches the counters in one direction; positions count from the start of the search.
// Returns the bound as a counter index, or notFound.
uint32_t FindBound(const uint32_t* counters, uint32_t threshold, int32_t runLength, bool upward,
                   uint32_t notFound) {
  // Downwards, position 0 is kTopLevel, so one loop serves both directions.
  auto index = [upward](int64_t position) { return uint32_t(upward ? position : kTopLevel - position); };
  int32_t run = 0;
  bool haveLast = false;
  int64_t last = 0;
  for (int64_t position = 0; position <= kTopLevel; ++position) {
    const uint32_t count = counters[index(position)];
    if (count == 0) continue;
    if (!haveLast) {
      haveLast = true;
      last = position - 1;
    }
    if (last == position - 1) {
      ++run;
      last = position;
    } else {
      // The level that reveals a gap clears the run and is not counted itself. With levels 10, 12,
      // 13 and 14 filled, all below the threshold, and a run length of 2, the run is 13 and 14.
      run = 0;
      haveLast = false;
    }
    if (run >= runLength) {
      // Steps back to the first level of the run: position 14 with length 2 gives 13. The clamp
      // matters for a run length of 0 or less, which moves the start forward instead.
      const int64_t start = position - (int64_t(runLength) - 1);
      return index(std::clamp<int64_t>(start, 0, kTopLevel));
    }
    // One level that reaches the threshold is enough without a run. The run is tested first, so it
    // decides when both are met at the same position.
    if (count >= threshold) return index(position);
  }
  return notFound;
}

}  // namespace

// When nothing is found the two searches return the ends 0 and kTopLevel, so an empty histogram
// yields the full range.
uint32_t FindLowerBound(const uint32_t* counters, uint32_t threshold, int32_t runLength) {
  return FindBound(counters, threshold, runLength, true, 0);
}

uint32_t FindUpperBound(const uint32_t* counters, uint32_t threshold, int32_t runLength) {
  return FindBound(counters, threshold, runLength, false, kTopLevel);
}

uint32_t FindPeakBin(const uint32_t* counters) {
  uint32_t peak = 0;
  for (uint32_t i = 1; i <= kTopLevel; ++i) {
    // The strict comparison keeps the lowest of several equal peaks, and an empty histogram gives
    // 0.
    if (counters[i] > counters[peak]) peak = i;
  }
  return peak;
}

// A narrower range means a higher dose: 1000 to 3000 gives 2000 * 100 / 4095 = 48, so 52. The full
// range gives 0, and equal or crossed bounds give 100. Limiting the range keeps the unsigned
// subtraction from going below 0.
uint32_t DoseFromBounds(uint32_t lower, uint32_t upper) {
  const uint32_t range = upper > lower ? std::min(upper - lower, kTopLevel) : 0;
  return 100 - range * 100 / kTopLevel;
}

void FindStretch(const uint32_t* counters, const CorrectionOptions& o, CorrectionResults& r) {
  const uint32_t threshold = uint32_t(o.HighResolution ? o.MstrH : o.MstrL);
  // The calculated bounds are kept even when the stretch is off or unusable, as ComputeDoses needs
  // them besides the used ones.
  r.CalcMin = FindLowerBound(counters, threshold, o.Nstr);
  r.CalcMax = FindUpperBound(counters, threshold, o.Nstr);
  r.PeakBin = FindPeakBin(counters);
  // Equal bounds, and bounds that crossed over, stretch nothing: the full range is used.
  const bool usable = o.StretchEnable != 0 && r.CalcMin < r.CalcMax;
  r.UsedMin = usable ? r.CalcMin : 0;
  r.UsedMax = usable ? r.CalcMax : kTopLevel;
}

namespace {

// Maps every value 0..4095 through the stretch; entry 4096 stands for all higher values.
template <typename Out>
std::vector<Out> StretchTable(uint32_t lower, uint32_t upper, int32_t top) {
  std::vector<Out> table(kTopLevel + 2);
  const int32_t min = int32_t(lower), max = int32_t(upper);
  for (int32_t v = 0; v <= int32_t(kTopLevel) + 1; ++v) {
    // Bounds 1000 and 3000 with top 255 send 2000 to 1000 * 255 / 2000 = 127. The bounds must
    // differ, or v equal to both would divide by zero; FindStretch ensures that by falling back to
    // the full range.
    table[v] = Out(v < min ? 0 : v > max ? top : (v - min) * top / (max - min));
  }
  return table;
}

uint32_t TableIndex(uint16_t v) { return std::min<uint32_t>(v, kTopLevel + 1); }

}  // namespace

// Needs the used bounds from FindStretch. OutputDepth gives the bytes per pixel, and an image type
// not listed leaves the pixels alone with a depth of 0.
void ConvertToOutput(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters,
                     const CorrectionOptions& o, CorrectionResults& r) {
  r.OutputDepth = 0;
  const size_t count = PixelCount(width, height);
  switch (o.ImageType) {
    case 0:
    case 3:
    case 4: {
      const auto table = StretchTable<uint8_t>(r.UsedMin, r.UsedMax, 255);
      uint8_t* out = reinterpret_cast<uint8_t*>(pixels);  // packs over pixels already read
      for (size_t i = 0; i < count; ++i) out[i] = table[TableIndex(pixels[i])];
      r.OutputDepth = 1;
      break;
    }
    case 1:
    case 2: {
      const auto table = StretchTable<uint16_t>(r.UsedMin, r.UsedMax, int32_t(kTopLevel));
      for (size_t i = 0; i < count; ++i) pixels[i] = table[TableIndex(pixels[i])];
      r.OutputDepth = 2;
      if (o.Equ == 2) {
        // The stretch has moved the levels, so the old counters no longer fit the pixels that
        // EqualizeImage is about to map. The steps with option value 2 run for types 1 and 2 only.
        BuildHistogram16(pixels, width, height, counters);
        EqualizeImage(pixels, width, height, counters);
      }
      if (o.Desp == 2) DespeckleImage(pixels, width, height, uint32_t(o.DespTr));
      if (o.Log == 2) LogarithmicImage(pixels, width, height);
      break;
    }
    default:
      break;
  }
  // The conversion above has already run, so a depth of 0 does not mean untouched pixels.
  if (o.StretchEnable == 0) r.OutputDepth = 0;
}

// Runs after FindStretch. The doses differ when the stretch is off or its bounds are unusable:
// DoseUsed is then 0, while DoseCalc still follows the bounds that were found.
void ComputeDoses(CorrectionResults& r) {
  r.DoseUsed = DoseFromBounds(r.UsedMin, r.UsedMax);
  r.DoseCalc = DoseFromBounds(r.CalcMin, r.CalcMax);
}

}  // namespace zq
