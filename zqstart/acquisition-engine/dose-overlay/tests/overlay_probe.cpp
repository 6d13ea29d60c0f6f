// Shows the dose overlay over a known picture, one dose after another, under the control
// of a test in another process, which looks at the screen between the steps.
//
//   overlay-probe DOSE...   covers the lower right corner of the screen with a striped
//                           window, then for each dose shows the overlay (an overlay
//                           already up stays up: the next one must put it back first),
//                           writes "shown-<i>" and waits for "next-<i>"; then removes the
//                           overlay, writes "restored" and waits for "exit". Files are in
//                           the current folder.
//   overlay-probe huge      a patch too big for a bitmap: prints whether it was captured,
//                           then restores it over the striped window ("restored", "exit")
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
#include "zqstart/acquisition-engine/dose-overlay/screen_patch.h"

namespace {

constexpr int kCoverWidth = 400, kCoverHeight = 100;

LRESULT CALLBACK CoverProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProcA(window, message, wParam, lParam);
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  for (int x = 0; x < kCoverWidth; x += 20) {
    RECT stripe = {x, 0, x + 10, kCoverHeight};
    FillRect(dc, &stripe, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT gap = {x + 10, 0, x + 20, kCoverHeight};
    FillRect(dc, &gap, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
  }
  EndPaint(window, &paint);
  return 0;
}

void Pump() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

void Signal(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void Await(const std::string& name) {
  while (GetFileAttributesA(name.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Pump();
    Sleep(20);
  }
}

}  // namespace

int main(int argc, char** argv) {
  WNDCLASSA cls = {};
  cls.lpfnWndProc = CoverProc;
  cls.hInstance = GetModuleHandleA(nullptr);
  cls.lpszClassName = "OverlayCover";
  RegisterClassA(&cls);
  const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
  HWND cover = CreateWindowExA(WS_EX_TOPMOST, "OverlayCover", "cover", WS_POPUP | WS_VISIBLE,
                               width - kCoverWidth, height - kCoverHeight, kCoverWidth,
                               kCoverHeight, nullptr, nullptr, cls.hInstance, nullptr);
  UpdateWindow(cover);
  GdiFlush();
  Pump();
  Signal("ready");
  Await("go");
  if (argc == 2 && std::string(argv[1]) == "huge") {
    ScreenPatch patch(0, 0, 0x7FFF, 0x7FFF);  // 4 GB of pixels: no bitmap can hold them
    std::printf("{\"captured\":%s}\n", patch.Captured() ? "true" : "false");
    patch.Restore();
    GdiFlush();
    Signal("restored");
    Await("exit");
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    ShowDoseOverlay(std::uint32_t(std::strtoul(argv[i], nullptr, 10)), "Dose");
    GdiFlush();
    Signal("shown-" + std::to_string(i - 1));
    Await("next-" + std::to_string(i - 1));
  }
  RemoveDoseOverlay();
  GdiFlush();
  Signal("restored");
  Await("exit");
  DestroyWindow(cover);
  std::printf("{\"overlay\":%s}\n", overlay_state::DoseOverlay ? "\"left\"" : "null");
  return 0;
}
