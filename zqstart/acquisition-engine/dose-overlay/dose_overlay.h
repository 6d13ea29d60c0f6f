// The dose of the last image, shown for a moment in the lower right corner of the screen.
// Made at the end of an image transfer and removed by the status poll, both on the poll
// thread; no other thread touches it.
#pragma once

#include <cstdint>

class ScreenPatch;

extern ScreenPatch* DoseOverlay;  // the overlay on the screen, or none

// Shows the dose of the image just made when the settings ask for it. An overlay still up
// is put back first, so that its saved pixels are never lost.
void ShowDoseOverlay(std::uint32_t doseUsed);
// Puts the screen back and frees the overlay; nothing when there is none.
void RemoveDoseOverlay();
