// Image file naming over the real folder (Windows).
#pragma once

#include <cstdint>

#include "zqstart/service-shell/image-files/image_naming.h"

// Thread rule: used only by MakeImagePath, called on the status poll thread and by the
// automation class's GetImage on the main thread; unguarded.
namespace naming_state {
// Number of the next unread image; -1 at start, never saved.
extern int32_t ImageCursor;
}  // namespace naming_state

// The one routine that names image files, in the folder FinalLocation (created when
// missing). out holds kPathTextSize bytes. Returns 1 when a name was made or found.
uint16_t MakeImagePath(char *out, uint16_t mode);

// The same over any folder, with ImageCursor.
uint16_t MakeImagePathInFolder(const char *folder, char *out, uint16_t mode);
