// Repaints every control panel page thousands of times in this process, and shows the
// dose overlay hundreds of times, counting the process's live GDI objects before and after.
// Prints one JSON line; exit status 0 when the count stayed flat, 1 when it grew, 3 when
// the objects could not be counted.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
#include "zqstart/service-shell/control-panel/panel_painter.h"

namespace {

constexpr int kRepaints = 4000;
constexpr int kOverlays = 300;

// Live GDI objects of this process. The platform's own count where it keeps one; else every
// handle slot is asked whether it names an object (a handle's low word is its slot).
long LiveGdiObjects() {
  DWORD counted = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
  if (counted != 0) return long(counted);
  long live = 0;
  for (ULONG_PTR slot = 1; slot <= 0xFFFF; ++slot)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(slot)) != 0) ++live;
  return live;
}

// The count must see ten new brushes and see them go again.
bool CountWorks() {
  const long before = LiveGdiObjects();
  HBRUSH brushes[10];
  for (HBRUSH& brush : brushes) brush = CreateSolidBrush(RGB(1, 2, 3));
  const long with = LiveGdiObjects();
  for (HBRUSH brush : brushes) DeleteObject(brush);
  return with == before + 10 && LiveGdiObjects() == before;
}

panel::PanelState SampleState(const PanelControls& controls, HWND tab) {
  static std::uint8_t map[1024];
  panel::PanelState s;
  s.statusWord = 0x0514;
  s.batteryWord = 0x0009;
  s.lockDisable = 0x82;
  s.sensorMap = map;
  s.messageUpperText = "A message that wraps over more than one line of the status page, as long ones do.";
  s.label = [](std::uint16_t id) { return std::to_string(id); };
  ReadControlState(tab, controls, s);
  return s;
}

}  // namespace

int main() {
  INITCOMMONCONTROLSEX common = {sizeof common, ICC_TAB_CLASSES};
  InitCommonControlsEx(&common);
  HWND dialog = CreateWindowExA(0, "STATIC", "panel", WS_POPUP | WS_VISIBLE, 100, 100, 700, 420,
                                nullptr, nullptr, nullptr, nullptr);
  HWND tab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 10,
                             10, 680, 330, dialog, nullptr, nullptr, nullptr);
  PanelControls controls;
  for (HWND& control : controls.config)
    control = CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 50,
                              dialog, nullptr, nullptr, nullptr);
  for (HWND& button : controls.debug)
    button = CreateWindowExA(0, "BUTTON", "b", WS_CHILD, 0, 0, 40, 12, dialog, nullptr, nullptr, nullptr);
  if (!CountWorks()) {
    std::printf("{\"error\":\"no way to count GDI objects\"}\n");
    return 3;
  }

  // One round first: fonts and caches that the platform keeps once made are made here.
  for (int page = -1; page <= 8; ++page) PaintPage(tab, controls, BuildMeasuredPage(tab, SampleState(controls, tab), page));
  ShowDoseOverlay(31, "Dose");
  RemoveDoseOverlay();
  const long before = LiveGdiObjects();
  for (int i = 0; i < kRepaints; ++i) {
    const int page = i % 10 - 1;
    PaintPage(tab, controls, BuildMeasuredPage(tab, SampleState(controls, tab), page));
  }
  const long afterPages = LiveGdiObjects();
  for (int i = 0; i < kOverlays; ++i) ShowDoseOverlay(std::uint32_t(i % 60), "Dose");
  RemoveDoseOverlay();
  const long afterOverlays = LiveGdiObjects();
  std::printf("{\"before\":%ld,\"after_repaints\":%ld,\"after_overlays\":%ld,\"repaints\":%d,\"overlays\":%d}\n",
              before, afterPages, afterOverlays, kRepaints, kOverlays);
  return afterPages == before && afterOverlays == before ? 0 : 1;
}
