// The portable part of the image transfer: the HIGH and LOW passes with their chunk
// sizes, retries and boxes, the unpacking of both into the image (bounded by the memory
// held), and the steps from the raw pixels to the image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zqstart/acquisition-engine/image_correction.h"
#include "zqstart/acquisition-engine/image_writers.h"

namespace zq {

// What the transfer needs of the device, the user, the status log, the progress dialog and
// the image folder's naming.
class TransferPort : public ImageFilePort {
 public:
  virtual bool SendCommand(uint8_t letter) = 0;                   // 'H' or 'I'
  virtual int32_t ReadPipe(uint32_t count, void* buffer) = 0;      // bytes read, or -1
  virtual void ResetPipe() = 0;
  virtual void ShowBox(const char* text, const char* caption) = 0;  // waits for OK
  virtual void LogLine(const char* line) = 0;                       // status log
  // True once the thread running the transfer has been replaced: give up at once.
  virtual bool Abandoned() { return false; }
  // The progress the dialog shows: set, or moved on by one step.
  virtual void SetProgress(int32_t value) = 0;
  virtual void AdvanceProgress() = 0;
};

constexpr uint32_t kWorkMemorySize = 262144;
constexpr uint8_t kPassAttempts = 3;

// The box that tells the user an image is lost.
constexpr char kImageLostText[] = "V703 Error Transfering image.Image Lost";
constexpr char kErrorCaption[] = "ERROR";

// One transfer's memory: the image (as 16-bit pixels) and the work block.
struct TransferMemory {
  uint16_t* Pixels;
  size_t PixelCapacity;  // pixels the image block holds
  uint8_t* Work;         // read buffer, then the histogram counters
};

struct PassPlan {
  uint32_t Blocks;
  uint32_t BlockSize;
  uint32_t Capacity;  // pixels the HIGH pass may fill: W x H, a quarter in standard resolution
};

// Abandoned: the running thread was replaced meanwhile; whoever replaced it has
// already cleared the transfer's marks and memory locks.
enum class TransferOutcome { Done, HighCommandFailed, LowCommandFailed, Lost, Abandoned };

// Both passes with their retries into the cleared image memory, with their progress. A pass counts only when it brought its whole capacity: one that ended
// short (an empty or short read before the last block) is logged and is a failed attempt.
// A failed read is logged too, not shown: the one box of a transfer tells its outcome.
TransferOutcome RunPasses(TransferPort& port, const PassPlan& plan, const TransferMemory& memory);

// The settings an image is corrected and filed with, read once before its transfer:
// LockDisable and the correction choices (HighResolution is the sensor's, set by the
// transfer).
struct TransferSettings {
  uint16_t LockDisable = 0;
  CorrectionOptions Options;
};

// What the steps after the passes work with.
struct ImageRoad {
  uint32_t Blocks;  // of the sensor model, for the progress
  uint32_t SensorWidth, SensorHeight;
  uint8_t DarkColumns, DarkRows;
  uint8_t SensorFamily;
  uint16_t LockDisable;
  CorrectionOptions Options;
  TestSourcePaths TestSources;
};

// The working geometry: identified sizes, halved in standard resolution.
struct WorkingGeometry {
  uint32_t Width, Height, DarkColumns;
};
WorkingGeometry GeometryFor(const ImageRoad& road);
// Whether the geometry fits the memory held (and keeps at least one column).
bool GeometryFits(const WorkingGeometry& g, const TransferMemory& memory);

// Steps from the passes' pixels to the image file: test source or flip, dark columns
// and histogram, options, stretch, conversion, dose, stage files and copies as
// LockDisable asks, and the image file. Returns false (and writes nothing) when the
// sensor's geometry does not fit the memory held, or when the port is abandoned between
// two steps (the file is then never written).
bool ProcessImage(TransferPort& port, const ImageRoad& road, const TransferMemory& memory,
                  CorrectionResults& results);

// One timer tick of the progress dialog. lastValue and lastTime live for the whole
// process (a new dialog goes on counting the still-stand of the one before).
struct ProgressTick {
  bool Close;      // no transfer is shown any more
  bool ShowRetry;  // the progress has stood still for more than 10,000 ms
};
ProgressTick NextProgressTick(int32_t progress, int32_t& lastValue, uint32_t& lastTime, uint32_t now);

}  // namespace zq
