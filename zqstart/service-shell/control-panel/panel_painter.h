// Draws one page model of the control panel into its tab control, and shows, hides, places
// and disables the page's controls as the model says. Everything the drawing makes is
// released before it returns.
#pragma once

#include <windows.h>

#include "zqstart/service-shell/control-panel/panel_pages.h"

struct PanelControls {
  HWND config[panel::CONFIG_CONTROLS] = {};  // in panel::ConfigControl order
  HWND debug[4] = {};                        // 233, 234, 235, 237; null without debug pages
};

// The visibility of the two controls that say which group is up, and the tab control's
// client size, filled into a state taken elsewhere.
void ReadControlState(HWND tab, const PanelControls& controls, panel::PanelState& state);

// The page's model, its texts measured in the page's font on the tab control.
panel::PageModel BuildMeasuredPage(HWND tab, panel::PanelState state, int page);

// Applies the model to the controls, then draws its texts into a memory bitmap and copies
// the inner part (25 pixels in from each side) onto the tab control at once.
void PaintPage(HWND tab, const PanelControls& controls, const panel::PageModel& model);
