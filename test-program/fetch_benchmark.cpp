// What a fetch costs in the Image Grab dialog for the largest sensor's image (1500 x 1380,
// 16-bit TIFF): head check, the 8-bit bitmap, the scaled view and its histogram, against
// plain read-and-write sweeps over the same number of bytes measured in the same run.
// The counter "passes" is the fetch's time in such sweeps (goal: at most 4).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "common/image-formats/image_formats.h"
#include "test-program/grab_image.h"
#include "test-program/grab_view.h"

namespace {

constexpr uint32_t kWidth = 1500, kHeight = 1380;
// The client area of the dialog at its own size, and maximised on a 1280 x 1024 screen.
constexpr int kDialogClientWidth = 1120, kDialogClientHeight = 580;
constexpr int kMaximisedClientWidth = 1270, kMaximisedClientHeight = 980;
int g_clientWidth = kMaximisedClientWidth, g_clientHeight = kMaximisedClientHeight;

struct Fixture {
  std::vector<uint8_t> file, sweep, bitmap, view;
  Fixture() {
    const auto head = zq::MakeFixedTiffHead(kWidth, kHeight, 16);
    file.assign(head.begin(), head.end());
    file.resize(file.size() + size_t(kWidth) * kHeight * 2);
    std::mt19937 rng(3);
    for (size_t i = head.size(); i < file.size(); ++i) file[i] = uint8_t(rng());
    sweep.resize(file.size());
    const uvotest::GrabPlan plan = uvotest::PlanGrabBitmap(file.data(), file.size());
    bitmap.resize(plan.BlockSize);
    view.resize(plan.BlockSize);
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// One plain pass: every byte of the file read, changed and written once.
void PlainPass(Fixture& f) {
  const uint8_t* in = f.file.data();
  uint8_t* out = f.sweep.data();
  for (size_t i = 0, n = f.file.size(); i < n; ++i) out[i] = uint8_t(in[i] + 1);
  benchmark::DoNotOptimize(out);
  benchmark::ClobberMemory();
}

void Convert(Fixture& f) {
  const uvotest::GrabPlan plan = uvotest::PlanGrabBitmap(f.file.data(), f.file.size());
  uvotest::WriteGrabBitmap(f.file.data(), plan, f.bitmap.data());
  benchmark::ClobberMemory();
}

void View(Fixture& f) {
  const uvotest::GrabPlan plan = uvotest::PlanGrabBitmap(f.file.data(), f.file.size());
  const uvotest::ViewSize size = uvotest::ComputeViewSize(plan.Width, plan.Height, g_clientHeight);
  uvotest::Histogram histogram;
  uvotest::SampleView(f.bitmap.data() + 1064, plan.Width, plan.Height, plan.Stride, size,
                      f.view.data() + 1064, histogram);
  benchmark::DoNotOptimize(histogram);
  benchmark::ClobberMemory();
}

void Fetch(Fixture& f) {
  Convert(f);
  View(f);
}

double Seconds(void (*step)(Fixture&), Fixture& f) {
  const auto start = std::chrono::steady_clock::now();
  step(f);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PlainPass(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) PlainPass(f);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.file.size()));
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMillisecond);

// A step timed against plain passes interleaved with it, so that both see the same load.
void InPasses(benchmark::State& state, void (*step)(Fixture&)) {
  Fixture& f = Data();
  double pass = 0, measured = 0;
  for (auto _ : state) {
    pass += Seconds(PlainPass, f);
    measured += Seconds(step, f);
  }
  state.counters["passes"] = measured / pass;
}

void BM_Convert(benchmark::State& state) { InPasses(state, Convert); }
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

void BM_ViewAndHistogram(benchmark::State& state) { InPasses(state, View); }
BENCHMARK(BM_ViewAndHistogram)->Unit(benchmark::kMillisecond);

// Argument 0: the dialog at its own size; 1: maximised.
void BM_Fetch(benchmark::State& state) {
  const bool maximised = state.range(0) != 0;
  g_clientWidth = maximised ? kMaximisedClientWidth : kDialogClientWidth;
  g_clientHeight = maximised ? kMaximisedClientHeight : kDialogClientHeight;
  InPasses(state, Fetch);
  // What each repaint resamples, against the client area it paints.
  const uvotest::ViewSize view = uvotest::ComputeViewSize(kWidth, kHeight, g_clientHeight);
  state.counters["view_pixels"] = double(view.Width) * view.Height;
  state.counters["client_pixels"] = double(g_clientWidth) * g_clientHeight;
}
BENCHMARK(BM_Fetch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
