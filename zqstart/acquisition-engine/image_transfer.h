// The image transfer: the two passes over the read pipe with their progress dialog, the
// correction and file steps, the image-ready mark and the start of the imaging
// application. The state below is shared with the poll, the watchdog, the automation
// class and the bring-up; the passes and steps themselves are portable
// (image_transfer_core.h), the frame around them is Windows-only (image_transfer_win32.h).
#pragma once

#include <atomic>
#include <cstdint>

// Thread rule: every value is an atomic, read and written whole. Written by the transfer on
// the status poll thread; TransferActive also cleared by RETRY and the watchdog, ImageReady
// by GetImage; the progress dialog, the poll and the automation class read them.
namespace transfer_state {
// 1 while TransferImage runs; cleared on every way out, by RETRY and by the watchdog.
extern std::atomic<std::uint8_t> TransferActive;
// Progress shown by the dialog; -1 means no transfer is shown and closes the dialog.
extern std::atomic<std::int32_t> TransferProgress;
extern std::atomic<std::int32_t> TransferProgressMin;
extern std::atomic<std::int32_t> TransferProgressMax;
// 1 when an image has been processed; cleared by GetImage.
extern std::atomic<std::uint8_t> ImageReady;
}  // namespace transfer_state
