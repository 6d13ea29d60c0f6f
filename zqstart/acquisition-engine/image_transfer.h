// The image transfer: the two passes over the read pipe with their progress dialog, the
// correction and file steps, the image-ready mark and the start of the imaging
// application. The state below is shared with the poll, the watchdog, the automation
// class and the bring-up; the passes and steps themselves are portable
// (image_transfer_core.h), the frame around them is Windows-only.
#pragma once

#include <atomic>
#include <cstdint>

// 1 while TransferImage runs; cleared on every way out, by RETRY and by the watchdog.
extern std::atomic<std::uint8_t> TransferActive;
// Progress shown by the dialog; -1 means no transfer is shown and closes the dialog.
extern std::atomic<std::int32_t> TransferProgress;
extern std::atomic<std::int32_t> TransferProgressMin;
extern std::atomic<std::int32_t> TransferProgressMax;
// 1 when an image has been processed; cleared by GetImage.
extern std::atomic<std::uint8_t> ImageReady;

#ifdef _WIN32
#include <windows.h>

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

// Reads, corrects and stores one image; on the status poll thread only.
void TransferImage();
// Releases the locks that a transfer ended from outside may still hold.
void UnlockImageMemory();
// Frees both memory blocks (sensor shut-down, end of the service).
void FreeImageMemory();
// The progress dialog's thread routine (4,096-byte stack, no argument).
unsigned __stdcall TransferDlgThread(void*);
#endif
