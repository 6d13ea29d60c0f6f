// The frame of the image transfer on the status poll thread (Windows): the memory blocks,
// the progress dialog and the transfer itself.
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
// What the dialog saw at its last tick, for the still-stand of the progress; changed only
// under the dialogs' own lock.
extern std::int32_t LastProgressValue;
extern std::uint32_t LastProgressTime;
}  // namespace transfer_state

// Reads, corrects and stores one image with the settings read for it; on the status poll
// thread only. What goes to the user and the image folder goes through `engine`.
TransferEnd TransferImage(EnginePort& engine, const zq::TransferSettings& settings);
// Releases the locks that a transfer ended from outside may still hold.
void UnlockImageMemory();
// Frees both memory blocks (sensor shut-down, end of the service).
void FreeImageMemory();
// The progress dialog's thread routine (4,096-byte stack, no argument).
unsigned __stdcall TransferDlgThread(void*);
