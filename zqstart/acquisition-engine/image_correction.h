// The correction and dose steps that turn the two passes' raw 12-bit pixels into the
// output image: test sources, flip with inversion, dark columns with the histogram,
// equalisation, despeckle, square-law curve, stretch bounds, conversion and dose.
// Portable: every step works on a pixel buffer and the 65,536 histogram counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

constexpr uint32_t kHistogramCounters = 65536;
constexpr uint32_t kTopLevel = 4095;        // highest 12-bit value
constexpr uint32_t kPatternListSize = 8190;  // numbers of the pattern list, 3 zeros included

// Tuning values and properties that steer one correction run.
struct CorrectionOptions {
  int32_t Equalize = 0;     // properties: non-zero applies the option before the stretch
  int32_t Despeckle = 0;
  int32_t Logarithmic = 0;
  int32_t Equ = 0;          // tuning values: 1 before the stretch, 2 after it (16-bit output)
  int32_t Desp = 0;
  int32_t Log = 0;
  int32_t DespTr = 224;     // despeckle threshold (low 16 bits count)
  int32_t MstrL = 100;      // histogram count thresholds, standard / high resolution
  int32_t MstrH = 400;
  int32_t Nstr = 3;         // run length of non-empty counters
  int32_t StretchEnable = 1;
  int32_t ImageType = 2;
  bool HighResolution = true;
};

struct CorrectionResults {
  uint32_t CalcMin = 0, CalcMax = kTopLevel;  // bounds found in the histogram
  uint32_t UsedMin = 0, UsedMax = kTopLevel;  // bounds the conversion used
  uint32_t PeakBin = 0;
  uint32_t DoseUsed = 0, DoseCalc = 0;
  uint8_t OutputDepth = 0;                    // 0 none, 1 eight bits, 2 sixteen bits
};

// Where the test sources of the test-image option are looked for.
struct TestSourcePaths {
  std::string TestTif = "\\test.tif";
  std::string Pattern = "\\pattern.pah";
};

// --- pixel sources ------------------------------------------------------------------
// Swaps rows j and h-1-j and inverts every 12-bit value (the middle row of an odd h too).
void FlipAndInvert(uint16_t* pixels, uint32_t width, uint32_t height);
// Replaces the pixels by the first test source that applies: test TIFF, pattern file,
// else the formula. Returns which one was used (1, 2 or 3).
int LoadTestSource(uint16_t* pixels, uint32_t width, uint32_t height, const TestSourcePaths& paths);
bool LoadTestTif(const std::string& path, uint16_t* pixels, uint32_t width, uint32_t height);
// The numbers of a pattern file (pairs of count and value), three zeros appended,
// at most kPatternListSize entries. Empty when the file cannot be opened.
bool ReadPatternList(const std::string& path, std::vector<int32_t>& list);
void PaintPattern(const std::vector<int32_t>& list, uint16_t* pixels, uint32_t width, uint32_t height);
void PaintFormula(uint16_t* pixels, uint32_t width, uint32_t height);

// --- histogram ------------------------------------------------------------------------
// Counts the pixels of rows 2 to height-1 (rows 0 and 1 never count).
void BuildHistogram16(const uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters);
void BuildHistogram8(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t* counters);
// Drops the first darkColumns pixels of every row, packs the rows to the new width and
// counts them as BuildHistogram16 does. Returns the new width.
uint32_t RemoveDarkColumns(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t darkColumns,
                           uint32_t* counters);

// --- correction options ---------------------------------------------------------------
void EqualizeImage(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters);
void DespeckleImage(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t threshold);
void LogarithmicImage(uint16_t* pixels, uint32_t width, uint32_t height);
// Equalisation, despeckle and curve as the options ask; counters must hold the image's
// histogram and hold the histogram of the result afterwards.
void ApplyOptionsBeforeStretch(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters,
                               const CorrectionOptions& options);

// --- stretch, conversion, dose ----------------------------------------------------------
uint32_t FindLowerBound(const uint32_t* counters, uint32_t threshold, int32_t runLength);
uint32_t FindUpperBound(const uint32_t* counters, uint32_t threshold, int32_t runLength);
uint32_t FindPeakBin(const uint32_t* counters);
// Dose in percent from a pair of bounds; crossed or equal bounds give 100.
uint32_t DoseFromBounds(uint32_t lower, uint32_t upper);
// Bounds and peak into results (CalcMin/Max, UsedMin/Max, PeakBin).
void FindStretch(const uint32_t* counters, const CorrectionOptions& options, CorrectionResults& results);
// Stretches to 8 bits (packed from the start) or 16 bits by ImageType, runs the options
// that ask for after the stretch, and sets OutputDepth.
void ConvertToOutput(uint16_t* pixels, uint32_t width, uint32_t height, uint32_t* counters,
                     const CorrectionOptions& options, CorrectionResults& results);
void ComputeDoses(CorrectionResults& results);

}  // namespace zq

// Thread rule: written by PublishCorrectionResults on the status poll thread after each
// image; other threads read them a value at a time, unguarded.
namespace correction_state {
// Results of the last image, read by the control panel and the dose overlay.
extern uint32_t CalcMin, CalcMax, UsedMin, UsedMax, PeakBin, DoseUsed, DoseCalc;
extern uint8_t OutputDepth;
}  // namespace correction_state
void PublishCorrectionResults(const zq::CorrectionResults& results);
