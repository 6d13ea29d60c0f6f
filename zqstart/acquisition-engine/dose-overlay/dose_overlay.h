// The dose of the last image, shown for a moment in the lower right corner of the screen.
// Made at the end of an image transfer and removed by the status poll, both on the poll
// thread; no other thread touches it.
#pragma once

#include <cstdint>

class ScreenPatch;

namespace overlay_state {
extern ScreenPatch* DoseOverlay;  // the overlay on the screen, or none
}  // namespace overlay_state

// The language string of the overlay's label, and the size of the buffer it is read into.
constexpr std::uint16_t DOSE_LABEL_STRING = 1163;
constexpr std::uint16_t DOSE_LABEL_SIZE = 200;

// Shows "<label> <dose> % " in the lower right corner of the screen. An overlay still up is
// put back first, so that its saved pixels are never lost; when the screen cannot be saved
// nothing is drawn.
void ShowDoseOverlay(std::uint32_t doseUsed, const char* label);
// Puts the screen back and frees the overlay; nothing when there is none.
void RemoveDoseOverlay();
