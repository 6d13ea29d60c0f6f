// The frame of the image transfer on the status poll thread (Windows): the memory blocks,
// the progress dialog, the transfer itself, and what it takes from the service.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "zqstart/acquisition-engine/image_transfer.h"
#include "zqstart/acquisition-engine/image_transfer_core.h"
#include "zqstart/acquisition-engine/status_poll_port.h"

// Thread rule: the memory blocks belong to the transfer on the status poll thread (freed by
// the shut-down once polling has stopped); the progress values are the dialog thread's own.
namespace transfer_state {
// The transfer's two movable memory blocks: the read buffer and histogram counters
// (262,144 bytes), and the image, 2 x BlockSize x (Blocks + 1) bytes.
extern HGLOBAL WorkMemory;
extern HGLOBAL ImageMemory;
extern std::uint32_t ImageMemoryBlocks;
extern std::uint32_t ImageMemoryBlockSize;
// What the dialog saw at its last tick, for the still-stand of the progress; changed only
// under the dialogs' own lock.
extern std::int32_t LastProgressValue;
extern std::uint32_t LastProgressTime;
}  // namespace transfer_state

// Reads, corrects and stores one image; on the status poll thread only.
TransferEnd TransferImage();
// Releases the locks that a transfer ended from outside may still hold.
void UnlockImageMemory();
// Frees both memory blocks (sensor shut-down, end of the service).
void FreeImageMemory();
// The progress dialog's thread routine (4,096-byte stack, no argument).
unsigned __stdcall TransferDlgThread(void*);

// What the transfer takes from the service. The composition root fills every entry before
// the worker threads start; each is called on the status poll thread (the caption on the
// dialog's thread).
struct TransferServiceHooks {
  // Fills path (IMAGE_PATH_SIZE bytes) with a name for mode; 0 when none can be made.
  std::uint16_t (*makeImagePath)(char* path, std::uint16_t mode);
  // Tells the user that the image file could not be written.
  void (*reportWriteFailed)();
  // The settings of this image: LockDisable and the correction choices of road.Options
  // except HighResolution.
  void (*readImageSettings)(zq::ImageRoad& road);
  // LockDisable as it stands now.
  std::uint16_t (*lockDisable)();
  // The imaging application to start after an image, and the progress dialog's caption,
  // copied into out (size bytes, terminated).
  void (*imagingApplication)(char* out, std::size_t size);
  void (*dialogTitle)(char* out, std::size_t size);
  // The dose display after an image: whether it is switched on, and its label (the
  // language's word for the dose) copied into out.
  std::uint16_t (*showExposure)();
  void (*doseLabel)(char* out, std::size_t size);
};
TransferServiceHooks& TransferService();
