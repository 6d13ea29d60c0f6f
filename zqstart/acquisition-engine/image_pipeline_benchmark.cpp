// Speed of the correction pipeline and the image file write on the largest sensor's
// image (1011 blocks of 2048 pixels), step by step, against one plain pass over the
// pixels. Reports ns_per_pixel and the peak of heap memory beyond the image blocks.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "zqstart/acquisition-engine/image_correction.h"
#include "zqstart/acquisition-engine/image_writers.h"

namespace {

// Heap bookkeeping: everything allocated through operator new while a step runs.
std::atomic<size_t> g_live{0}, g_peak{0};

}  // namespace

void* operator new(size_t size) {
  // The extra 16 bytes in front hold the size for the matching delete; 16 rather than 8 keeps the
  // usual malloc alignment on 64-bit platforms.
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  const size_t live = g_live += size;
  size_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once the peak is stored or another thread has
  // stored a higher one.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  g_live -= *reinterpret_cast<size_t*>(block);
  std::free(block);
}
// The size is taken from the block's own header, so both forms subtract the same amount.
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

using namespace zq;

constexpr uint32_t kWidth = 1500, kHeight = 1380, kDark = 20;  // 2,070,000 pixels
constexpr uint32_t kKept = kWidth - kDark;

// The two memory blocks of a transfer: the image and the histogram counters.
struct Blocks {
  std::vector<uint16_t> source, image;
  std::vector<uint32_t> counters;
  // Members are initialised in declaration order, so source must stay declared before image, which
  // takes its size.
  Blocks() : source(size_t(kWidth) * kHeight), image(source.size()), counters(kHistogramCounters) {
    std::mt19937 rng(7);
    for (uint32_t j = 0; j < kHeight; ++j)
      for (uint32_t x = 0; x < kWidth; ++x)
        source[j * kWidth + x] = uint16_t(x < kDark ? 40 + rng() % 8 : 500 + (x + j) % 3000 + rng() % 64);
  }
  // Both vectors have the same size, so the copy reuses the memory and adds nothing to the
  // measured peak.
  void Reset() { image = source; }
};

Blocks& Memory() {
  static Blocks blocks;
  return blocks;
}

const std::string kFile = "/tmp/zq-benchmark-";

// Runs step on a fresh copy of the image in each iteration; only the step is timed.
template <typename Step>
void Measure(benchmark::State& state, Step step, std::function<void()> untimed = [] {}) {
  // The first call builds the blocks, so it has to precede the reading of g_live; otherwise they
  // would count as extra memory.
  Blocks& m = Memory();
  const size_t base = g_live.load();
  g_peak = base;
  double stepNanoseconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.Reset();
    untimed();
    state.ResumeTiming();
    // A separate clock around the step keeps the cost of pausing and resuming out of ns_per_pixel.
    const auto start = std::chrono::steady_clock::now();
    step(m);
    // Makes the compiler assume the pixels are read, so the step's writes cannot be dropped.
    benchmark::ClobberMemory();
    stepNanoseconds += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
  }
  // Divides by the full image of 2,070,000 pixels even for steps that handle only the 1480 kept
  // columns, so all figures share one base.
  state.counters["ns_per_pixel"] = stepNanoseconds / (double(state.iterations()) * double(m.image.size()));
  state.counters["peak_extra_bytes"] = double(g_peak.load() - base);
}

void PlainPass(benchmark::State& state) {
  Measure(state, [](Blocks& m) {
    for (uint16_t& v : m.image) v = uint16_t(v + 1);
  });
}

void FlipStep(benchmark::State& state) {
  Measure(state, [](Blocks& m) { FlipAndInvert(m.image.data(), kWidth, kHeight); });
}

void DarkColumnsStep(benchmark::State& state) {
  Measure(state, [](Blocks& m) { RemoveDarkColumns(m.image.data(), kWidth, kHeight, kDark, m.counters.data()); });
}

void HistogramStep(benchmark::State& state) {
  // The rows are not packed here, so these are simply the first 1480 * 1380 pixels; the amount of
  // work is the same.
  Measure(state, [](Blocks& m) { BuildHistogram16(m.image.data(), kKept, kHeight, m.counters.data()); });
}

void EqualizeStep(benchmark::State& state) {
  Measure(state, [](Blocks& m) {
    // EqualizeImage needs the counts of this image, so the time shown includes building the
    // histogram.
    BuildHistogram16(m.image.data(), kKept, kHeight, m.counters.data());
    EqualizeImage(m.image.data(), kKept, kHeight, m.counters.data());
  });
}

void DespeckleStep(benchmark::State& state) {
  Measure(state, [](Blocks& m) { DespeckleImage(m.image.data(), kKept, kHeight, 224); });
}

void CurveStep(benchmark::State& state) {
  Measure(state, [](Blocks& m) { LogarithmicImage(m.image.data(), kKept, kHeight); });
}

CorrectionOptions Options(int32_t imageType, bool allOptions) {
  CorrectionOptions o;
  o.ImageType = imageType;
  o.Equalize = o.Despeckle = o.Logarithmic = allOptions;
  return o;
}

void StretchStep(benchmark::State& state) {
  const CorrectionOptions o = Options(int32_t(state.range(0)), false);
  Measure(state, [&](Blocks& m) {
    CorrectionResults r;
    FindStretch(m.counters.data(), o, r);
    // The shared counters hold whatever an earlier benchmark left, so the bounds found are
    // replaced by fixed ones. The search is still timed, and the conversion does the same work in
    // each run.
    r.UsedMin = 500, r.UsedMax = 3500;
    ConvertToOutput(m.image.data(), kKept, kHeight, m.counters.data(), o, r);
  });
}

// Every image gets a new file, as in the service; the previous one goes untimed.
struct NewFiles {
  int number = 0;
  std::string path;
  // Must run before the write, as it deletes the previous file and sets the path the step then
  // uses.
  void Next() {
    std::remove(path.c_str());
    path = kFile + std::to_string(++number);
  }
  ~NewFiles() { std::remove(path.c_str()); }
};

void TiffWriteStep(benchmark::State& state) {
  // Lives outside Measure because both lambdas refer to it; its destructor removes the last file.
  NewFiles files;
  Measure(state, [&](Blocks& m) { WriteTiff16(m.image.data(), files.path, kKept, kHeight); },
          [&] { files.Next(); });
}

// The steps of a transfer from the passes' pixels to the written file.
void WholePipeline(benchmark::State& state) {
  const CorrectionOptions o = Options(2, state.range(0) != 0);
  NewFiles files;
  Measure(state, [&](Blocks& m) {
    FlipAndInvert(m.image.data(), kWidth, kHeight);
    // This also fills the counters, which the options and the stretch need, so no separate
    // histogram step appears.
    const uint32_t w = RemoveDarkColumns(m.image.data(), kWidth, kHeight, kDark, m.counters.data());
    ApplyOptionsBeforeStretch(m.image.data(), w, kHeight, m.counters.data(), o);
    CorrectionResults r;
    FindStretch(m.counters.data(), o, r);
    ConvertToOutput(m.image.data(), w, kHeight, m.counters.data(), o, r);
    ComputeDoses(r);
    WriteTiff16(m.image.data(), files.path, w, kHeight);
  }, [&] { files.Next(); });
}

BENCHMARK(PlainPass)->Unit(benchmark::kMillisecond);
BENCHMARK(FlipStep)->Unit(benchmark::kMillisecond);
BENCHMARK(DarkColumnsStep)->Unit(benchmark::kMillisecond);
BENCHMARK(HistogramStep)->Unit(benchmark::kMillisecond);
BENCHMARK(EqualizeStep)->Unit(benchmark::kMillisecond);
BENCHMARK(DespeckleStep)->Unit(benchmark::kMillisecond);
BENCHMARK(CurveStep)->Unit(benchmark::kMillisecond);
// The arguments are image types: 2 converts to 16 bits, 3 to eight.
BENCHMARK(StretchStep)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(TiffWriteStep)->Unit(benchmark::kMillisecond);
// 0 runs without the correction options, 1 with equalisation, despeckle and curve.
BENCHMARK(WholePipeline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  rusage usage{};
  // Linux reports ru_maxrss in kilobytes. It covers the whole process, image blocks included,
  // unlike peak_extra_bytes.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set of the whole run: %ld kB\n", usage.ru_maxrss);
  benchmark::Shutdown();
  return 0;
}
