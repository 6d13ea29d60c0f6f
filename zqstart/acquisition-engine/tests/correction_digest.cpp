// Runs the whole correction (flip, dark columns, options, stretch, conversion, dose) on a
// table of images and option sets and prints one line per case: its name, a digest of the
// output bytes and the results. Built in both trees, so a test can show that the Windows
// build gives the same bits as the native one and as the digests kept beside it.
// With "--time N" it instead times N runs of the whole pipeline, without options and with
// every option on, on the largest sensor's image and prints the milliseconds of the
// fastest and of the mean.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zqstart/acquisition-engine/image_correction.h"

namespace {

using namespace zq;

struct ImageCase {
  const char* name;
  uint32_t width, height, dark;
  int kind;  // 0 ramp with noise, 1 wide noise, 2 few levels, 3 dark and dim, 4 sparse levels,
             // 5 the histogram below
};

// A histogram (value, count) of 151,000 counted pixels whose counts include ones whose eighth
// roots a library pow rounds away from the nearest double, by enough to move the top of the
// equalisation table.
struct Level {
  uint16_t value;
  uint32_t count;
};
const Level kRootedHistogram[] = {
    {0, 457}, {277, 5}, {503, 1324}, {523, 1322}, {559, 1093}, {635, 1447}, {978, 576},
    {1078, 12148}, {1161, 12148}, {1207, 1324}, {1253, 12148}, {1408, 1324}, {1467, 1324},
    {1581, 12148}, {1841, 2429}, {1944, 1019}, {1960, 1324}, {2040, 2906}, {2084, 1324},
    {2159, 1048}, {2292, 370}, {2303, 576}, {2351, 12148}, {2410, 2338}, {2461, 1324},
    {2559, 12148}, {2583, 12148}, {2597, 1576}, {2718, 12148}, {2770, 395}, {2888, 436},
    {2988, 12148}, {3134, 1114}, {3139, 202}, {3405, 576}, {3524, 576}, {3619, 2603}, {3657, 2105},
    {3738, 2760}, {3786, 1502}, {3871, 2969}};

const ImageCase kImages[] = {
    {"ramp", 1036, 1100, 36, 0},
    {"noise", 518, 550, 18, 1},
    {"levels", 640, 480, 0, 2},
    {"dim", 300, 301, 12, 3},
    // Few scattered levels of uneven counts: the equalisation's running sum then ends close
    // enough to whole numbers that any rounding wider than double's shows in the table.
    {"sparse", 400, 300, 0, 4},
    {"rooted", 1000, 153, 0, 5},
};

// Rows 2 and on after the flip (the counted rows) take the histogram's pixels; the two that
// become rows 0 and 1 are 0.
void PaintHistogram(const ImageCase& c, std::vector<uint16_t>& pixels) {
  size_t at = 0;
  for (const Level& level : kRootedHistogram) {
    for (uint32_t n = 0; n < level.count && at < size_t(c.width) * (c.height - 2); ++n) {
      pixels[at++] = uint16_t(level.value ^ 0x0FFF);  // as the flip will invert it
    }
  }
}

std::vector<uint16_t> MakePixels(const ImageCase& c) {
  std::mt19937 rng(c.width * 31 + c.kind), levelRng(5);
  std::vector<uint16_t> levels(47);
  for (uint16_t& level : levels) level = uint16_t(levelRng() % 4096);
  std::vector<uint16_t> pixels(size_t(c.width) * c.height);
  for (uint32_t j = 0; j < c.height; ++j) {
    for (uint32_t x = 0; x < c.width; ++x) {
      uint32_t v = 0;
      switch (c.kind) {
        case 0: v = x < c.dark ? 40 + rng() % 8 : 500 + (x + j) % 3000 + rng() % 64; break;
        case 1: v = rng() % 4096; break;
        case 2: v = 1000 * ((x / 64 + j / 48) % 4) + rng() % 3; break;
        case 4: v = levels[(rng() % 47) * (rng() % 47) / 47]; break;
        case 3: v = 3900 + rng() % 180; break;
        default: break;
      }
      pixels[size_t(j) * c.width + x] = uint16_t(v & 0x0FFF);
    }
  }
  if (c.kind == 5) PaintHistogram(c, pixels);
  return pixels;
}

struct OptionCase {
  const char* name;
  void (*set)(CorrectionOptions&);
};

const OptionCase kOptions[] = {
    {"plain-16", [](CorrectionOptions& o) { o.ImageType = 2; }},
    {"plain-8", [](CorrectionOptions& o) { o.ImageType = 3; }},
    {"equalize", [](CorrectionOptions& o) { o.Equalize = 1; }},
    {"despeckle", [](CorrectionOptions& o) { o.Despeckle = 1; o.DespTr = 300; }},
    {"curve", [](CorrectionOptions& o) { o.Logarithmic = 1; }},
    {"all-before", [](CorrectionOptions& o) { o.Equalize = o.Despeckle = o.Logarithmic = 1; }},
    {"all-after", [](CorrectionOptions& o) { o.Equ = o.Desp = o.Log = 2; o.ImageType = 1; }},
    {"all-8bit-low", [](CorrectionOptions& o) {
       o.Equalize = o.Despeckle = o.Logarithmic = 1;
       o.ImageType = 0;
       o.HighResolution = false;
     }},
    {"no-stretch", [](CorrectionOptions& o) { o.Equalize = 1; o.StretchEnable = 0; }},
};

// The pipeline as the transfer runs it; returns the bytes of the output image.
size_t RunPipeline(std::vector<uint16_t>& image, std::vector<uint32_t>& counters, const ImageCase& c,
                   const CorrectionOptions& o, CorrectionResults& r) {
  FlipAndInvert(image.data(), c.width, c.height);
  const uint32_t w = RemoveDarkColumns(image.data(), c.width, c.height, c.dark, counters.data());
  ApplyOptionsBeforeStretch(image.data(), w, c.height, counters.data(), o);
  FindStretch(counters.data(), o, r);
  ConvertToOutput(image.data(), w, c.height, counters.data(), o, r);
  ComputeDoses(r);
  const size_t pixels = size_t(w) * c.height;
  return r.OutputDepth == 1 ? pixels : pixels * 2;
}

uint64_t Fnv1a(const void* data, size_t size, uint64_t hash = 1469598103934665603ull) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

int PrintDigests() {
  std::vector<uint32_t> counters(kHistogramCounters);
  for (const ImageCase& c : kImages) {
    const std::vector<uint16_t> source = MakePixels(c);
    for (const OptionCase& option : kOptions) {
      CorrectionOptions o;
      option.set(o);
      CorrectionResults r;
      std::vector<uint16_t> image = source;
      const size_t bytes = RunPipeline(image, counters, c, o, r);
      // The histogram left behind is part of the result too (the equalisation table).
      const uint64_t digest = Fnv1a(counters.data(), counters.size() * 4, Fnv1a(image.data(), bytes));
      std::printf("%s/%s %016llx min=%u max=%u used=%u-%u peak=%u dose=%u/%u depth=%u\n", c.name, option.name,
                  static_cast<unsigned long long>(digest), r.CalcMin, r.CalcMax, r.UsedMin, r.UsedMax,
                  r.PeakBin, r.DoseUsed, r.DoseCalc, unsigned(r.OutputDepth));
    }
  }
  return 0;
}

void PrintTime(int runs, bool allOptions) {
  const ImageCase c = {"largest", 1500, 1380, 20, 0};
  const std::vector<uint16_t> source = MakePixels(c);
  std::vector<uint16_t> image;
  std::vector<uint32_t> counters(kHistogramCounters);
  CorrectionOptions o;
  o.Equalize = o.Despeckle = o.Logarithmic = allOptions;
  double fastest = 1e300, total = 0;
  for (int i = 0; i < runs; ++i) {
    image = source;
    CorrectionResults r;
    const auto start = std::chrono::steady_clock::now();
    RunPipeline(image, counters, c, o, r);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    fastest = ms < fastest ? ms : fastest;
    total += ms;
  }
  std::printf("pipeline %ux%u %s: fastest %.1f ms, mean %.1f ms over %d runs\n", c.width, c.height,
              allOptions ? "all options" : "no options", fastest, total / runs, runs);
}

int PrintTimes(int runs) {
  PrintTime(runs, false);
  PrintTime(runs, true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--time") == 0) return PrintTimes(std::atoi(argv[2]));
  return PrintDigests();
}
