// The correction steps against a small reference written here from the rules of the
// steps themselves (plain loops, integer arithmetic wherever the rules allow).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/image-formats/image_formats.h"
#include "tests/native/temp_folder.h"
#include "zqstart/acquisition-engine/image_correction.h"


namespace zq {
namespace {

using Image = std::vector<uint16_t>;
using Counters = std::vector<uint32_t>;

// ---------------------------------------------------------------- reference --------
Counters RefHistogram(const Image& img, uint32_t w, uint32_t h) {
  // Sized for every 16-bit value, so a pixel above 4095 still has a counter. Starting at row 2
  // leaves the counters at zero for a height of 2 or less.
  Counters c(65536, 0);
  for (uint32_t j = 2; j < h; ++j)
    for (uint32_t x = 0; x < w; ++x) c[img[j * w + x]]++;
  return c;
}

// Works in place like DespeckleImage: the row above is copied after the previous pass has filtered
// it, while the current row and the row below are copied unfiltered. The left neighbour therefore
// enters the sum with its old value, even though img already holds its new one.
void RefDespeckle(Image& img, uint32_t w, uint32_t h, uint32_t thr) {
  // Only the low 16 bits count, so 0x10000 + 20 acts as a threshold of 20.
  thr &= 0xFFFF;
  for (uint32_t i = 1; i + 1 < h; ++i) {
    std::vector<uint32_t> above(img.begin() + (i - 1) * w, img.begin() + i * w);
    std::vector<uint32_t> row(img.begin() + i * w, img.begin() + (i + 1) * w);
    std::vector<uint32_t> below(img.begin() + (i + 1) * w, img.begin() + (i + 2) * w);
    for (uint32_t x = 1; x + 1 < w; ++x) {
      uint32_t sum = 0;
      for (int dx = -1; dx <= 1; ++dx) sum += above[x + dx] + row[x + dx] + below[x + dx];
      const uint32_t m = sum / 9;
      const int64_t v = row[x];
      // A pixel near its mean is smoothed and one far from it stays. With a threshold of 300, a
      // value of 500 against a mean of 600 becomes 600, while 3900 against 1000 is kept.
      if (std::llabs(v - int64_t(m)) <= int64_t(thr)) img[i * w + x] = uint16_t(m);
    }
  }
}

// Turns the counters into the lookup table and then maps the image through it. Only entries 0 to
// 4095 are rewritten, so a higher pixel value is replaced by its plain count. The caller has to
// count again before using c as a histogram.
void RefEqualize(Image& img, Counters& c) {
  double s = 0;
  for (int i = 0; i < 4096; ++i) s += std::pow(double(c[i]), 1.0 / 8);
  if (s != 0) {
    double r = 0;
    for (int i = 0; i < 4096; ++i) {
      // The quotient 4095 / s is formed first and each root multiplied by it, in the same order as
      // EqualizeImage. Another grouping could round differently and move a sum across a whole
      // number, which the truncation below would turn into a different table entry.
      r = r + std::pow(double(c[i]), 1.0 / 8) * (4095 / s);
      c[i] = uint32_t(r);
    }
  }
  for (auto& v : img) v = uint16_t(c[v]);
}

// The result is cut to 16 bits, which matters only for inputs above 12 bits; 4095 maps to itself.
void RefCurve(Image& img) {
  for (auto& v : img) v = uint16_t(uint64_t(v) * v / 4095);
}

// The bound search, written straight from its rule with "none" as -2.
int RefBound(const Counters& c, uint32_t t, int nstr, bool up) {
  // "None" has to be -2, because -1 is a real value here: a non-empty counter at k = 0 sets last
  // to k - 1 = -1.
  int run = 0, last = -2;
  for (int k = 0; k < 4096; ++k) {
    const int i = up ? k : 4095 - k;
    // Empty counters do not end a run at once; the gap shows when the next non-empty counter finds
    // that last is not k - 1.
    if (c[i] == 0) continue;
    if (last == -2) last = k - 1;
    if (last == k - 1) {
      run++;
      last = k;
    } else {
      // The counter that follows a gap is not counted itself; the new run starts with the one
      // after it. With counters 5, 10, 11, 12, 13 and nstr 3, counter 10 only resets, 11 to 13
      // make the run, and the lower bound is 11.
      run = 0;
      last = -2;
    }
    // The run is tested before the threshold and yields the place where it began, not where it was
    // completed. There is no clamp as in FindBound, so the run length must keep that start within
    // 0 to 4095.
    if (run >= nstr) return up ? k - (nstr - 1) : 4095 - (k - (nstr - 1));
    if (c[i] >= t) return i;
  }
  return up ? 0 : 4095;
}

// Both the reference and the steps under test return this type, so ExpectSame can compare them
// field by field and byte by byte.
struct RefOutput {
  std::vector<uint8_t> bytes;  // the image as it lies in memory afterwards
  CorrectionResults r;
};

// Runs the whole chain on its own copy of the image, building new images where the real steps work
// in place. The number of dark columns d must not exceed w, since w - d is unsigned and would
// wrap.
RefOutput RefPipeline(Image img, uint32_t w, uint32_t h, uint32_t d, const CorrectionOptions& o) {
  // flip with inversion
  Image flipped(img.size());
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t x = 0; x < w; ++x) flipped[j * w + x] = img[(h - 1 - j) * w + x] ^ 0xFFF;
  // dark columns
  const uint32_t w2 = w - d;
  Image cut;
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t x = d; x < w; ++x) cut.push_back(flipped[j * w + x]);
  // Counted before equalisation, which needs the histogram as its input and destroys it.
  Counters c = RefHistogram(cut, w2, h);
  if (o.Equalize || o.Equ == 1) {
    RefEqualize(cut, c);
    c = RefHistogram(cut, w2, h);
  }
  if (o.Despeckle || o.Desp == 1) RefDespeckle(cut, w2, h, o.DespTr);
  if (o.Logarithmic || o.Log == 1) RefCurve(cut);
  // The bounds must come from the image as the options left it, so it is counted again whichever
  // of them ran.
  c = RefHistogram(cut, w2, h);
  RefOutput out;
  CorrectionResults& r = out.r;
  const uint32_t t = o.HighResolution ? o.MstrH : o.MstrL;
  r.CalcMin = RefBound(c, t, o.Nstr, true);
  r.CalcMax = RefBound(c, t, o.Nstr, false);
  r.PeakBin = 0;
  for (uint32_t i = 0; i < 4096; ++i)
    if (c[i] > c[r.PeakBin]) r.PeakBin = i;
  r.UsedMin = r.CalcMin;
  r.UsedMax = r.CalcMax;
  // Equal bounds must fall back to the full range as well as crossed ones, because stretch divides
  // by hi - lo.
  if (o.StretchEnable == 0 || r.CalcMin >= r.CalcMax) {
    r.UsedMin = 0;
    r.UsedMax = 4095;
  }
  const int32_t lo = r.UsedMin, hi = r.UsedMax;
  // For bounds 1000 and 3000 and a top of 255, the value 2000 gives 1000 * 255 / 2000 = 127.
  // Values outside the bounds are cut off before the division.
  auto stretch = [&](int32_t v, int32_t top) { return v < lo ? 0 : v > hi ? top : (v - lo) * top / (hi - lo); };
  if (o.ImageType == 0 || o.ImageType == 3 || o.ImageType == 4) {
    r.OutputDepth = 1;
    for (uint16_t v : cut) out.bytes.push_back(uint8_t(stretch(v, 255)));
  } else if (o.ImageType == 1 || o.ImageType == 2) {
    r.OutputDepth = 2;
    for (auto& v : cut) v = uint16_t(stretch(v, 4095));
    // Equalisation after the stretch needs the histogram of the stretched pixels; c still
    // describes the image before it.
    if (o.Equ == 2) {
      c = RefHistogram(cut, w2, h);
      RefEqualize(cut, c);
    }
    if (o.Desp == 2) RefDespeckle(cut, w2, h, o.DespTr);
    if (o.Log == 2) RefCurve(cut);
  }
  // Switching the stretch off changes only the reported depth here; the pixels have still been
  // converted, over the full range.
  if (o.StretchEnable == 0) r.OutputDepth = 0;
  // Still empty after the 16-bit types, and after an unknown type, whose pixels pass through
  // unconverted. The low byte goes first, to match the memory layout that RunSteps reads.
  if (out.bytes.empty()) {
    for (uint16_t v : cut) {
      out.bytes.push_back(uint8_t(v));
      out.bytes.push_back(uint8_t(v >> 8));
    }
  }
  // Bounds 1000 and 3000 give 100 - 2000 * 100 / 4095 = 100 - 48 = 52.
  auto dose = [](uint32_t a, uint32_t b) { return b > a ? 100 - (b - a) * 100 / 4095 : 100; };
  r.DoseUsed = dose(r.UsedMin, r.UsedMax);
  r.DoseCalc = dose(r.CalcMin, r.CalcMax);
  return out;
}

// ---------------------------------------------------------------- under test -------
RefOutput RunSteps(Image img, uint32_t w, uint32_t h, uint32_t d, const CorrectionOptions& o) {
  Counters c(65536);
  FlipAndInvert(img.data(), w, h);
  // This also fills the counters, which ApplyOptionsBeforeStretch expects to hold the histogram of
  // the narrowed image.
  const uint32_t w2 = RemoveDarkColumns(img.data(), w, h, d, c.data());
  ApplyOptionsBeforeStretch(img.data(), w2, h, c.data(), o);
  RefOutput out;
  FindStretch(c.data(), o, out.r);
  ConvertToOutput(img.data(), w2, h, c.data(), o, out.r);
  ComputeDoses(out.r);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(img.data());
  const bool eightBit = o.ImageType == 0 || o.ImageType == 3 || o.ImageType == 4;
  // Eight-bit output is packed at the start of the buffer, so only one byte per pixel is taken;
  // what lies behind it is left over from the input.
  out.bytes.assign(p, p + size_t(w2) * h * (eightBit ? 1 : 2));
  return out;
}

// A 12-bit test image: smooth gradient, a bright blob, speckles and dark columns.
Image MakeImage(uint32_t w, uint32_t h, uint32_t seed) {
  // The generator's sequence is fixed by the standard and used without a distribution, so a seed
  // gives the same image on every platform.
  std::mt19937 rng(seed);
  Image img(size_t(w) * h);
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t v = 600 + (x * 7 + j * 5) % 2400 + rng() % 40;
      // Three dark columns, the number that the pipeline test removes.
      if (x < 3) v = 50 + rng() % 10;
      // The unsigned differences wrap left of and above the centre, but their squares come out
      // right modulo 2^32: -3 squared is still 9.
      if ((x - w / 2) * (x - w / 2) + (j - h / 2) * (j - h / 2) < 40) v = 3900;
      if (rng() % 50 == 0) v = rng() % 4096;
      img[j * w + x] = uint16_t(v);
    }
  return img;
}

void ExpectSame(const RefOutput& got, const RefOutput& want) {
  EXPECT_EQ(got.r.CalcMin, want.r.CalcMin);
  EXPECT_EQ(got.r.CalcMax, want.r.CalcMax);
  EXPECT_EQ(got.r.UsedMin, want.r.UsedMin);
  EXPECT_EQ(got.r.UsedMax, want.r.UsedMax);
  EXPECT_EQ(got.r.PeakBin, want.r.PeakBin);
  EXPECT_EQ(got.r.DoseUsed, want.r.DoseUsed);
  EXPECT_EQ(got.r.DoseCalc, want.r.DoseCalc);
  EXPECT_EQ(got.r.OutputDepth, want.r.OutputDepth);
  // Has to stop the comparison on a mismatch, since the loop below checks its index against got
  // alone.
  ASSERT_EQ(got.bytes.size(), want.bytes.size());
  size_t differ = 0;
  while (differ < got.bytes.size() && got.bytes[differ] == want.bytes[differ]) ++differ;
  EXPECT_EQ(differ, got.bytes.size()) << "first differing byte";
}

TEST(CorrectionPipeline, MatchesReferenceOverOptionsAndImageTypes) {
  struct Case {
    const char* name;
    CorrectionOptions o;
  };
  auto opts = [](auto change) {
    CorrectionOptions o;
    // Only about 650 pixels are counted in these images, so the default thresholds would hardly
    // ever be met. The change runs afterwards and can still set other thresholds.
    o.MstrL = o.MstrH = 3;
    change(o);
    return o;
  };
  const Case cases[] = {
      {"16-bit tiff, plain", opts([](CorrectionOptions&) {})},
      {"8-bit tiff", opts([](CorrectionOptions& o) { o.ImageType = 3; })},
      {"8-bit raw", opts([](CorrectionOptions& o) { o.ImageType = 0; })},
      {"16-bit raw", opts([](CorrectionOptions& o) { o.ImageType = 1; })},
      {"no file type", opts([](CorrectionOptions& o) { o.ImageType = 4; })},
      {"unknown type", opts([](CorrectionOptions& o) { o.ImageType = 7; })},
      {"stretch off", opts([](CorrectionOptions& o) { o.StretchEnable = 0; })},
      {"stretch off, 8-bit", opts([](CorrectionOptions& o) { o.StretchEnable = 0; o.ImageType = 3; })},
      {"equalize property", opts([](CorrectionOptions& o) { o.Equalize = 1; })},
      {"despeckle property", opts([](CorrectionOptions& o) { o.Despeckle = 1; })},
      {"curve property", opts([](CorrectionOptions& o) { o.Logarithmic = 1; })},
      {"all properties, 8-bit", opts([](CorrectionOptions& o) { o.Equalize = o.Despeckle = o.Logarithmic = 1; o.ImageType = 0; })},
      {"tuning 1 before", opts([](CorrectionOptions& o) { o.Equ = o.Desp = o.Log = 1; })},
      {"tuning 2 after, 16-bit", opts([](CorrectionOptions& o) { o.Equ = o.Desp = o.Log = 2; })},
      {"tuning 2 ignored, 8-bit", opts([](CorrectionOptions& o) { o.Equ = o.Desp = o.Log = 2; o.ImageType = 3; })},
      {"property on, tuning 2", opts([](CorrectionOptions& o) { o.Despeckle = 1; o.Desp = 2; o.ImageType = 1; })},
      {"despeckle low threshold", opts([](CorrectionOptions& o) { o.Despeckle = 1; o.DespTr = 0x10000 + 20; })},
      {"standard resolution thresholds", opts([](CorrectionOptions& o) { o.HighResolution = false; o.MstrL = 8; o.MstrH = 1; })},
      {"long runs", opts([](CorrectionOptions& o) { o.Nstr = 40; o.MstrL = o.MstrH = 1000000; })},
  };
  // An odd and an even height, because only the odd one has a middle row that is inverted without
  // a swap.
  for (uint32_t h : {25u, 26u}) {
    const uint32_t w = 31, d = 3;
    const Image img = MakeImage(w, h, h);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " h=" + std::to_string(h));
      ExpectSame(RunSteps(img, w, h, d, c.o), RefPipeline(img, w, h, d, c.o));
    }
  }
}

TEST(FlipAndInvert, OddHeightInvertsTheMiddleRowInPlace) {
  Image img = {1, 2, 3, 4, 5, 6};  // 2 x 3
  FlipAndInvert(img.data(), 2, 3);
  // The rows come out in the order 5 6, 3 4, 1 2; for 12-bit values the XOR with 0x0FFF equals
  // 4095 - v.
  EXPECT_EQ(img, (Image{4095 - 5, 4095 - 6, 4095 - 3, 4095 - 4, 4095 - 1, 4095 - 2}));
}

Counters WithCounts(std::initializer_list<std::pair<int, uint32_t>> set) {
  Counters c(65536, 0);
  for (auto [i, n] : set) c[i] = n;
  return c;
}

TEST(StretchBounds, SearchRules) {
  struct Case {
    const char* name;
    Counters c;
    uint32_t t;
    int32_t nstr;
    uint32_t lower, upper;
  };
  // In the threshold case the upward search passes 200, whose count is too low. Counter 300
  // follows a gap and resets the run, yet its count of 50 still meets the threshold and makes it
  // the bound.
  const Case cases[] = {
      {"nothing found", WithCounts({{7, 1}, {100, 2}, {4000, 1}}), 10, 3, 0, 4095},
      {"first counter after a gap not counted", WithCounts({{5, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}}), 10, 3, 11, 13},
      {"one run", WithCounts({{10, 1}, {11, 1}, {12, 1}}), 10, 3, 10, 12},
      {"threshold", WithCounts({{200, 1}, {300, 50}, {900, 50}, {1000, 1}}), 50, 3, 300, 900},
      {"single counter at threshold", WithCounts({{2000, 60}}), 50, 3, 2000, 2000},
      {"run at the top edge", WithCounts({{4093, 1}, {4094, 1}, {4095, 1}}), 10, 3, 4093, 4095},
      {"run at the bottom edge", WithCounts({{0, 1}, {1, 1}, {2, 1}}), 10, 3, 0, 2},
      {"threshold zero takes the first counter", WithCounts({{30, 1}, {4000, 1}}), 0, 3, 30, 4000},
      {"run length 0 crosses the bounds", WithCounts({{2000, 1}}), 1000, 0, 2001, 1999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FindLowerBound(c.c.data(), c.t, c.nstr), c.lower);
    EXPECT_EQ(FindUpperBound(c.c.data(), c.t, c.nstr), c.upper);
    // The reference is held to the same table, so an error shared by the reference and the real
    // search would show against the expected numbers.
    EXPECT_EQ(int(FindLowerBound(c.c.data(), c.t, c.nstr)), RefBound(c.c, c.t, c.nstr, true));
    EXPECT_EQ(int(FindUpperBound(c.c.data(), c.t, c.nstr)), RefBound(c.c, c.t, c.nstr, false));
  }
}

TEST(StretchBounds, OddRunLengthsStayInsideTheCounters) {
  // Both end counters are filled, so either search stops at position 0. A run length of INT32_MIN
  // then puts the start far beyond 4095, and only the range of the result is checked.
  const Counters c = WithCounts({{4095, 1}, {0, 1}});
  for (int32_t nstr : {0, -5, INT32_MIN}) {
    EXPECT_LE(FindLowerBound(c.data(), 10, nstr), 4095u);
    EXPECT_LE(FindUpperBound(c.data(), 10, nstr), 4095u);
  }
}

TEST(StretchAndDose, ResultsAndDepthRules) {
  struct Case {
    const char* name;
    Counters c;
    int32_t stretch;
    int32_t type;
    CorrectionResults want;
    int32_t nstr = 3;
  };
  auto res = [](uint32_t cmin, uint32_t cmax, uint32_t umin, uint32_t umax, uint32_t peak, uint32_t du,
                uint32_t dc, uint8_t depth) {
    CorrectionResults r;
    r.CalcMin = cmin, r.CalcMax = cmax, r.UsedMin = umin, r.UsedMax = umax, r.PeakBin = peak;
    r.DoseUsed = du, r.DoseCalc = dc, r.OutputDepth = depth;
    return r;
  };
  const Counters bounds1000to3000 = WithCounts({{1000, 500}, {2000, 900}, {3000, 500}});
  // With the single counter 2000 both bounds are 2000: the calculated dose is 100, while the
  // conversion falls back to 0 and 4095 and the used dose is 0.
  const Case cases[] = {
      {"bounds 1000 and 3000 give 52", bounds1000to3000, 1, 2, res(1000, 3000, 1000, 3000, 2000, 52, 52, 2)},
      {"stretch off keeps the found bounds", bounds1000to3000, 0, 3, res(1000, 3000, 0, 4095, 2000, 0, 52, 0)},
      {"nothing found", WithCounts({{9, 1}}), 1, 3, res(0, 4095, 0, 4095, 9, 0, 0, 1)},
      {"equal bounds", WithCounts({{2000, 600}}), 1, 4, res(2000, 2000, 0, 4095, 2000, 0, 100, 1)},
      {"crossed bounds stay in range", WithCounts({{2000, 1}}), 1, 1, res(2001, 1999, 0, 4095, 2000, 0, 100, 2), 0},
      {"peak tie takes the lowest", WithCounts({{3500, 7}, {700, 7}}), 1, 2, res(0, 4095, 0, 4095, 700, 0, 0, 2)},
      {"empty histogram", WithCounts({}), 1, 2, res(0, 4095, 0, 4095, 0, 0, 0, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorrectionOptions o;
    o.StretchEnable = c.stretch;
    o.ImageType = c.type;
    o.MstrH = 400;
    o.Nstr = c.nstr;
    CorrectionResults r;
    FindStretch(c.c.data(), o, r);
    // One pixel is enough, as bounds, doses and depth do not depend on the pixels once the
    // histogram is given.
    Image one = {0};
    Counters work(65536);
    ConvertToOutput(one.data(), 1, 1, work.data(), o, r);
    ComputeDoses(r);
    EXPECT_EQ(r.CalcMin, c.want.CalcMin);
    EXPECT_EQ(r.CalcMax, c.want.CalcMax);
    EXPECT_EQ(r.UsedMin, c.want.UsedMin);
    EXPECT_EQ(r.UsedMax, c.want.UsedMax);
    EXPECT_EQ(r.PeakBin, c.want.PeakBin);
    EXPECT_EQ(r.DoseUsed, c.want.DoseUsed);
    EXPECT_EQ(r.DoseCalc, c.want.DoseCalc);
    EXPECT_EQ(r.OutputDepth, c.want.OutputDepth);
  }
}

TEST(StretchAndDose, CrossedBoundsDoNotMakeTheImageBinary) {
  // A run length below 1 puts the lower bound above the upper one. The image keeps its
  // grey levels instead of falling into black and white.
  Image img;
  const uint32_t w = 10, h = 10;
  // Values 100 to 892 in steps of 8. Over the full range they become the grey levels 6 to 55, well
  // above the 20 required below.
  for (uint32_t i = 0; i < w * h; ++i) img.push_back(uint16_t(100 + 8 * i));
  Counters c(65536);
  BuildHistogram16(img.data(), w, h, c.data());
  CorrectionOptions o;
  o.ImageType = 3;
  // Counting starts at row 2 with the value 260, so the lower bound becomes 260 + 401 = 661 and
  // the upper one 892 - 401 = 491. Used as they are, these bounds would send each pixel to 0 or
  // 255.
  o.Nstr = -400;  // a tuning value from the registry
  o.MstrH = 1000;
  CorrectionResults r;
  FindStretch(c.data(), o, r);
  ConvertToOutput(img.data(), w, h, c.data(), o, r);
  ComputeDoses(r);
  const uint8_t* out = reinterpret_cast<const uint8_t*>(img.data());
  std::set<uint8_t> levels(out, out + w * h);
  EXPECT_GT(levels.size(), 20u);
  EXPECT_LE(r.DoseCalc, 100u);
  EXPECT_LE(r.DoseUsed, 100u);
}

TEST(Histogram, RowsZeroAndOneNeverCount) {
  Image img(4 * 3, 7);
  img[0] = img[4] = 9;  // rows 0 and 1
  img[8] = 9;           // row 2
  // Filled with 5 to show that the histogram clears old counts, which the check of c[0] relies on.
  Counters c(65536, 5);
  BuildHistogram16(img.data(), 4, 3, c.data());
  EXPECT_EQ(c[9], 1u);
  EXPECT_EQ(c[7], 3u);
  EXPECT_EQ(c[0], 0u);
  // With two rows nothing is counted, but the counters must still be cleared.
  BuildHistogram16(img.data(), 4, 2, c.data());
  EXPECT_EQ(c[7] + c[9], 0u);
  std::vector<uint8_t> bytes = {1, 1, 1, 2, 2, 2};
  BuildHistogram8(bytes.data(), 2, 3, c.data());
  EXPECT_EQ(c[2], 2u);
  EXPECT_EQ(c[1], 0u);
}

TEST(Equalize, ExactTableFromEighthPowers) {
  // Counts 1, 256 and 6561 have the eighth roots 1, 2 and 3: S = 6, steps of 682.5.
  Image img;
  for (int i = 0; i < 1; ++i) img.push_back(10);
  for (int i = 0; i < 256; ++i) img.push_back(20);
  for (int i = 0; i < 6561; ++i) img.push_back(30);
  img.push_back(5000);  // above 4095: looked up in its plain counter
  Counters c(65536, 0);
  // Set by hand, because the image is a single row and a real histogram of it would be empty.
  // Counter 5000 stays out of the sum and keeps its 77.
  c[10] = 1, c[20] = 256, c[30] = 6561, c[5000] = 77;
  EqualizeImage(img.data(), uint32_t(img.size()), 1, c.data());
  // The running sums are 682.5, 2047.5 and 4095, each truncated.
  EXPECT_EQ(img[0], 682);
  EXPECT_EQ(img[1], 2047);
  EXPECT_EQ(img[300], 4095);
  EXPECT_EQ(img.back(), 77);
}

TEST(Equalize, EmptyCountersLeaveTheCountsAsTable) {
  Image img = {3, 4};
  Counters c(65536, 0);
  EqualizeImage(img.data(), 2, 1, c.data());
  // A sum of zero skips the scaling and its division, so the untouched zero counters serve as the
  // table.
  EXPECT_EQ(img, (Image{0, 0}));
}

TEST(Despeckle, MatchesReferenceAndKeepsBorders) {
  // Width 3 leaves a single inner column, the smallest row that is filtered.
  for (uint32_t w : {3u, 17u, 2100u}) {  // wider than the old fixed line buffers too
    const uint32_t h = 6;
    Image img = MakeImage(w, h, w);
    Image want = img;
    RefDespeckle(want, w, h, 300);
    DespeckleImage(img.data(), w, h, 300);
    EXPECT_EQ(img, want) << "width " << w;
  }
  // Below 3 x 3 no pixel has a full neighbourhood, so the image stays as it is.
  Image tiny = {1, 2, 3, 4};
  DespeckleImage(tiny.data(), 2, 2, 100);
  EXPECT_EQ(tiny, (Image{1, 2, 3, 4}));
}

TEST(Curve, SquareLaw) {
  Image img = {4095, 2048, 0, 65535};
  LogarithmicImage(img.data(), 4, 1);
  // 2048 squared over 4095 is 1024.25, cut to 1024. For 65535 the quotient is 1048800, of which
  // the low 16 bits, 224, remain.
  EXPECT_EQ(img, (Image{4095, 1024, 0, uint16_t(65535ull * 65535 / 4095)}));
}

TEST(DarkColumns, RowsPackedToTheNewWidth) {
  Image img = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 3
  Counters c(65536);
  EXPECT_EQ(RemoveDarkColumns(img.data(), 4, 3, 1, c.data()), 3u);
  // Only the first nine entries belong to the packed image; the three behind them are leftovers.
  EXPECT_EQ(Image(img.begin(), img.begin() + 9), (Image{2, 3, 4, 6, 7, 8, 10, 11, 12}));
  EXPECT_EQ(c[10] + c[11] + c[12], 3u);
  EXPECT_EQ(c[6], 0u);
}

// ---------------------------------------------------------------- test sources -----
class TestSources : public ::testing::Test {
 protected:
  TempFolder folder_{"zq-testsrc"};
  TestSourcePaths paths_;
  // Points both sources into the temporary folder, so no test reads the default paths.
  void SetUp() override {
    paths_.TestTif = (folder_.path() / "test.tif").string();
    paths_.Pattern = (folder_.path() / "pattern.pah").string();
  }
  void Write(const std::string& path, const std::string& bytes) {
    // Binary mode keeps the line feeds as written, and the unnamed stream closes at the end of the
    // statement, so the file is complete before it is read.
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST_F(TestSources, FormulaWhenNoFileExists) {
  Image img(5 * 4);
  EXPECT_EQ(LoadTestSource(img.data(), 5, 4, paths_), 3);
  EXPECT_EQ(img[0], 4095);
  EXPECT_EQ(img[1 * 5 + 1], 4095);
  // Off the diagonal the formula gives x * j, here 3 * 2.
  EXPECT_EQ(img[2 * 5 + 3], 6);
  EXPECT_EQ(img[3 * 5 + 0], 0);
}

TEST_F(TestSources, PatternPairsAndDefault) {
  // Two pairs: three pixels of 500, then two of 900. The last number read, 900, is also the
  // fallback for the margins and for the rest once the appended zeros end the pairs.
  Write(paths_.Pattern, "3\n500\n2\n900\n");
  const uint32_t w = 40, h = 8;
  Image img(w * h);
  EXPECT_EQ(LoadTestSource(img.data(), w, h, paths_), 2);
  for (uint32_t j = 0; j < h; ++j)
    for (uint32_t x = 0; x < w; ++x) {
      // Painting starts in row 6 at column 21, the first place inside the margins.
      const bool painted500 = j == 6 && x >= 21 && x <= 23;
      EXPECT_EQ(img[j * w + x], painted500 ? 500 : 900) << j << "," << x;
    }
}

TEST_F(TestSources, PatternLineRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<int32_t> list;
  };
  // One character over the limit of 50, so reading stops there and the later line "3" is never
  // reached.
  const std::string longLine = std::string(49, ' ') + "7\n";  // 51 characters with the line feed
  const std::string fullLine = std::string(48, ' ') + "7\n";  // 50
  const Case cases[] = {
      {"blanks, signs, trailing text", "  -12\n+5x\nabc\n", {-12, 5, 0, 0, 0, 0}},
      {"last line without line feed dropped", "4\n8\n9", {4, 8, 0, 0, 0}},
      {"too long a line ends the reading", "1\n" + longLine + "3\n", {1, 0, 0, 0}},
      {"fifty characters are fine", fullLine + "2\n", {7, 2, 0, 0, 0}},
      {"empty file", "", {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(paths_.Pattern, c.text);
    std::vector<int32_t> list;
    ASSERT_TRUE(ReadPatternList(paths_.Pattern, list));
    EXPECT_EQ(list, c.list);
  }
}

TEST_F(TestSources, PatternListIsBounded) {
  std::string text;
  // Far more lines than fit: reading stops at 8187 numbers, and the three zeros bring the list to
  // 8190.
  for (int i = 0; i < 20000; ++i) text += "1\n";
  Write(paths_.Pattern, text);
  std::vector<int32_t> list;
  ASSERT_TRUE(ReadPatternList(paths_.Pattern, list));
  EXPECT_EQ(list.size(), kPatternListSize);
  Image img(300 * 40);
  // The area inside the margins has 269 x 34 = 9146 pixels, more than the pairs cover, so the
  // painter reaches the closing zeros and goes on with the fallback.
  PaintPattern(list, img.data(), 300, 40);  // runs off the end of its pairs safely
  EXPECT_EQ(img.back(), 1);
}

// The head states fw x fh, while px may hold fewer pixels; that is how the cases with missing
// bytes are made. Samples are written low byte first, and 8-bit files keep only the low byte.
std::string TiffBytes(uint32_t fw, uint32_t fh, uint16_t bits, const std::vector<uint16_t>& px) {
  auto head = MakeFixedTiffHead(fw, fh, bits);
  std::string s(head.begin(), head.end());
  for (uint16_t v : px) {
    s.push_back(char(v & 0xFF));
    if (bits == 16) s.push_back(char(v >> 8));
  }
  return s;
}

TEST_F(TestSources, TestTifRowsAndMissingBytes) {
  struct Case {
    const char* name;
    std::string file;
    uint32_t w, h;
    Image want;
  };
  const Case cases[] = {
      {"wider 16-bit file fills each row from its start",
       TiffBytes(3, 2, 16, {1, 2, 3, 4, 5, 0x1234}), 2, 2, {1, 2, 4, 5}},
      {"narrower and shorter file leaves zeros", TiffBytes(1, 1, 8, {200}), 2, 2, {200, 0, 0, 0}},
      {"missing bytes read as 0xFF", TiffBytes(2, 2, 16, {7}), 2, 2, {7, 65535, 65535, 65535}},
      {"missing 8-bit bytes", TiffBytes(2, 1, 8, {9}), 2, 1, {9, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(paths_.TestTif, c.file);
    // A valid pattern file is present too, so the result 1 shows that the TIFF takes precedence.
    Write(paths_.Pattern, "1\n1\n");
    // The fill of 42 shows that pixels the file does not cover are set to zero rather than left
    // alone.
    Image img(c.w * c.h, 42);
    EXPECT_EQ(LoadTestSource(img.data(), c.w, c.h, paths_), 1);
    EXPECT_EQ(img, c.want);
  }
}

}  // namespace
}  // namespace zq
