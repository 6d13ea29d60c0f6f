#include "zqstart/acquisition-engine/image_transfer_core.h"

#include <algorithm>
#include <cstdio>

#include "common/service-codes/service_codes.h"

namespace zq {

namespace {

template <typename... Args>
void Log(TransferPort& port, const char* format, Args... args) {
  char line[160];
  std::snprintf(line, sizeof line, format, args...);
  port.LogLine(line);
}

// The next read of a pass: a whole block while the capacity allows, then what is left.
uint32_t NextChunk(uint64_t received, uint64_t capacity, uint32_t blockSize) {
  if (received + blockSize < capacity) return blockSize;
  return received < capacity ? uint32_t(capacity - received) : 0;
}

// HIGH pass bytes: byte n of the pass is the upper eight bits of pixel n.
void UnpackHigh(const uint8_t* bytes, uint32_t count, uint64_t first, uint16_t* pixels, uint64_t limit) {
  const uint64_t end = std::min<uint64_t>(first + count, limit);
  for (uint64_t n = first; n < end; ++n) pixels[n] = uint16_t(bytes[n - first] << 4);
}

// LOW pass bytes: byte k carries the lower four bits of pixels 2k and 2k + 1.
void UnpackLow(const uint8_t* bytes, uint32_t count, uint64_t first, uint16_t* pixels, uint64_t limit) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t p = 2 * (first + i);
    if (p >= limit) break;
    pixels[p] |= bytes[i] & 0x0F;
    if (p + 1 < limit) pixels[p + 1] |= bytes[i] >> 4;
  }
}

enum class Attempt { Done, Failed, Abandoned };

struct Pass {
  char Letter;
  uint32_t Reads;        // most reads of the pass
  uint64_t Capacity;     // bytes the pass may bring, counted from Start
  uint64_t Start;        // received count the pass continues from
};

// One attempt of a pass; received ends as the count reached.
Attempt RunAttempt(TransferPort& port, const Pass& pass, const PassPlan& plan, const TransferMemory& memory,
                   uint64_t limit, uint64_t& received) {
  received = pass.Start;
  uint64_t unpacked = 0;  // bytes of this attempt, the unpacking position
  for (uint32_t b = 0; b < pass.Reads; ++b) {
    port.AdvanceProgress();
    const uint32_t chunk = NextChunk(received, pass.Capacity, plan.BlockSize);
    if (chunk == 0) break;
    int32_t n = port.ReadPipe(chunk, memory.Work);
    if (port.Abandoned()) return Attempt::Abandoned;
    if (n < 0) {
      port.SetProgress(0);
      if (pass.Letter == 'H') {
        Log(port, "V754 INFO [H] (block # : %ld ) \n", long(b));
      } else {
        Log(port, "V755 ERROR Read pipe.Retry \n");
      }
      port.ResetPipe();
      return Attempt::Failed;
    }
    const uint32_t got = std::min<uint32_t>(uint32_t(n), chunk);
    if (pass.Letter == 'H') {
      UnpackHigh(memory.Work, got, unpacked, memory.Pixels, limit);
    } else {
      UnpackLow(memory.Work, got, unpacked, memory.Pixels, limit);
    }
    unpacked += got;
    received += got;
    if (got < plan.BlockSize) break;
  }
  if (received < pass.Capacity) {
    // A stall ended by an empty read, an unplug, a sensor that stopped sending: whatever the
    // reason, a pass that did not bring the whole image is no image.
    Log(port, "short %s pass: %lu of %lu bytes \n", pass.Letter == 'H' ? "HIGH" : "LOW",
        static_cast<unsigned long>(received - pass.Start), static_cast<unsigned long>(pass.Capacity - pass.Start));
    port.SetProgress(0);
    port.ResetPipe();
    return Attempt::Failed;
  }
  return Attempt::Done;
}

enum class PassResult { Done, CommandFailed, Lost, Abandoned };

// A pass with its retries while fewer than three attempts failed; each attempt sends the
// pass's command anew, and a command that cannot be sent is not retried.
PassResult RunPass(TransferPort& port, const Pass& pass, const PassPlan& plan, const TransferMemory& memory,
                   uint64_t limit, uint64_t& received) {
  uint8_t failures = 0;
  for (;;) {
    const bool sent = port.SendCommand(uint8_t(pass.Letter));
    if (port.Abandoned()) return PassResult::Abandoned;
    if (!sent) {
      port.ShowBox(pass.Letter == 'H' ? "V833 Command HIGH error" : "V834 Command LOW error", "ERROR");
      return PassResult::CommandFailed;
    }
    const Attempt attempt = RunAttempt(port, pass, plan, memory, limit, received);
    if (attempt == Attempt::Abandoned) return PassResult::Abandoned;
    if (attempt == Attempt::Done) break;
    if (++failures >= kPassAttempts) {
      port.ShowBox(kImageLostText, kErrorCaption);
      return PassResult::Lost;
    }
    if (pass.Letter == 'I') {
      // The failed LOW attempt has ORed part of its bits in: start again from the HIGH bits.
      for (uint64_t p = 0; p < limit; ++p) memory.Pixels[p] &= 0xFFF0;
    }
  }
  return PassResult::Done;
}

}  // namespace

TransferOutcome RunPasses(TransferPort& port, const PassPlan& plan, const TransferMemory& memory) {
  // Never unpack beyond the pixels held, whatever the sensor sends.
  const uint64_t limit = std::min<uint64_t>(plan.Capacity, memory.PixelCapacity);
  // A short pass must never leave the previous image's pixels in the new one.
  std::fill(memory.Pixels, memory.Pixels + memory.PixelCapacity, 0);
  uint64_t receivedHigh = 0, receivedLow = 0;
  const Pass high{'H', plan.Blocks, plan.Capacity, 0};
  switch (RunPass(port, high, plan, memory, limit, receivedHigh)) {
    case PassResult::CommandFailed: return TransferOutcome::HighCommandFailed;
    case PassResult::Lost: return TransferOutcome::Lost;
    case PassResult::Abandoned: return TransferOutcome::Abandoned;
    case PassResult::Done: break;
  }
  const Pass low{'I', plan.Blocks / 2 + 1, uint64_t(plan.Capacity) + plan.Capacity / 2, receivedHigh};
  switch (RunPass(port, low, plan, memory, limit, receivedLow)) {
    case PassResult::CommandFailed: return TransferOutcome::LowCommandFailed;
    case PassResult::Lost: return TransferOutcome::Lost;
    case PassResult::Abandoned: return TransferOutcome::Abandoned;
    case PassResult::Done: break;
  }
  return TransferOutcome::Done;
}

WorkingGeometry GeometryFor(const ImageRoad& road) {
  const bool high = road.Options.HighResolution;
  return {high ? road.SensorWidth : road.SensorWidth / 2, high ? road.SensorHeight : road.SensorHeight / 2,
          high ? road.DarkColumns : road.DarkColumns / 2u};
}

bool GeometryFits(const WorkingGeometry& g, const TransferMemory& memory) {
  return g.Height > 0 && g.DarkColumns < g.Width && uint64_t(g.Width) * g.Height <= memory.PixelCapacity;
}

bool ProcessImage(TransferPort& port, const ImageRoad& road, const TransferMemory& memory,
                  CorrectionResults& results) {
  const WorkingGeometry g = GeometryFor(road);
  if (!GeometryFits(g, memory)) {
    Log(port, "image %lu x %lu (dark %lu) does not fit the image memory \n", static_cast<unsigned long>(g.Width),
        static_cast<unsigned long>(g.Height), static_cast<unsigned long>(g.DarkColumns));
    return false;
  }
  const uint16_t lock = road.LockDisable;
  const CorrectionOptions& o = road.Options;
  uint16_t* px = memory.Pixels;
  uint32_t* counters = reinterpret_cast<uint32_t*>(memory.Work);
  const uint32_t w = g.Width, h = g.Height;

  if (lock & LOCK_DISABLE_TRANSFER_LOG) {
    Log(port, "fam= %d risx = %ld  risy = %d black = %d,%d \n", int(road.SensorFamily), long(w), int(h),
        int(road.DarkColumns), int(road.DarkRows));
  }
  if (lock & LOCK_DISABLE_HISTOGRAM_FILES) WriteStageImage(port, px, w, h, nullptr, counters);
  if (lock & LOCK_DISABLE_TEST_IMAGE) {
    LoadTestSource(px, w, h, road.TestSources);
  } else {
    FlipAndInvert(px, w, h);
  }
  if (lock & LOCK_DISABLE_HISTOGRAM_FILES) WriteStageImage(port, px, w, h, nullptr, counters);
  if (port.Abandoned()) return false;
  const uint32_t kept = RemoveDarkColumns(px, w, h, g.DarkColumns, counters);
  if (lock & LOCK_DISABLE_16BIT_COPIES) WriteSixteenBitCopy(port, px, kept, h);
  if (port.Abandoned()) return false;
  ApplyOptionsBeforeStretch(px, kept, h, counters, o);
  if (port.Abandoned()) return false;
  if (lock & LOCK_DISABLE_HISTOGRAM_FILES) WriteStageImage(port, px, kept, h, counters, counters);
  FindStretch(counters, o, results);
  if (lock & LOCK_DISABLE_TRANSFER_LOG) {
    Log(port, "Hist min = %d  max = %d enable = %d \n", int(results.CalcMin), int(results.CalcMax),
        int(o.StretchEnable));
  }
  ConvertToOutput(px, kept, h, counters, o, results);
  ComputeDoses(results);
  // A thread replaced meanwhile writes no file and shows no progress: its successor owns both.
  if (port.Abandoned()) return false;
  port.SetProgress(int32_t(road.Blocks * 7 / 4));
  WriteImageFile(port, o.ImageType, px, kept, h, (lock & LOCK_DISABLE_HISTOGRAM_FILES) != 0, counters);
  return true;
}

ProgressTick NextProgressTick(int32_t progress, int32_t& lastValue, uint32_t& lastTime, uint32_t now) {
  constexpr uint32_t kStillStandMs = 10000;
  if (progress == -1) return {true, false};
  bool stands = false;
  if (progress == lastValue) {
    stands = now - lastTime > kStillStandMs;  // unsigned: right across the tick count's wrap
  } else {
    lastTime = now;
  }
  lastValue = progress;
  return {false, stands};
}

}  // namespace zq
