/*
 * Keeps at most one dose text on the screen: showing places a patch, stores it in DoseOverlay and
 * draws through its screen DC; removal deletes it.
 */
#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"

#include <string>

#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"
#include "zqstart/acquisition-engine/dose-overlay/screen_patch.h"

ScreenPatch* overlay_state::DoseOverlay = nullptr;

using overlay_state::DoseOverlay;

void RemoveDoseOverlay() {
  delete DoseOverlay;
  // Cleared so that a second call deletes null, which does nothing, instead of freeing the patch
  // twice.
  DoseOverlay = nullptr;
}

void ShowDoseOverlay(std::uint32_t doseUsed, const char* label) {
  RemoveDoseOverlay();
  // Starts at 0,0 because the screen size DoseArea needs comes from the patch itself.
  auto* patch = new ScreenPatch(0, 0, overlay::kWidth, overlay::kHeight);
  const overlay::Area area = overlay::DoseArea(patch->ScreenWidth(), patch->ScreenHeight());
  patch->MoveTo(area.x, area.y);
  // Without the saved pixels the text could never be taken off the screen again.
  if (!patch->Captured()) {
    delete patch;
    return;
  }
  // Ownership passes here; the early return above leaves DoseOverlay null.
  DoseOverlay = patch;
  patch->SetTextStyle(patch->ScreenDC(), overlay::kTextColour, overlay::BackgroundFor(doseUsed));
  const std::string text = overlay::DoseText(label ? label : "", doseUsed);
  TextOutA(patch->ScreenDC(), patch->X(), patch->Y(), text.c_str(), int(text.size()));
}
