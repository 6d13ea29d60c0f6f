/*
 * Copies a rectangle of the display into a memory bitmap and later copies it back over whatever
 * was drawn there. The constructor settles the area and saves it at once. Restore, which the
 * destructor also runs, writes the pixels back and drops the memory context, so a later MoveTo
 * records the new position but saves nothing.
 */
#include "zqstart/acquisition-engine/dose-overlay/screen_patch.h"

#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"

namespace {
constexpr int kFontHeight = 15;
}

ScreenPatch::ScreenPatch(int x, int y, int width, int height)
    : screen_(CreateDCA("DISPLAY", nullptr, nullptr, nullptr)), memory_(CreateCompatibleDC(screen_.Get())) {
  screenWidth_ = GetDeviceCaps(screen_.Get(), HORZRES);
  screenHeight_ = GetDeviceCaps(screen_.Get(), VERTRES);
  const overlay::Area area = overlay::CaptureArea(x, y, width, height, screenWidth_, screenHeight_);
  x_ = area.x;
  y_ = area.y;
  width_ = area.width;
  height_ = area.height;
  Capture();
}

ScreenPatch::~ScreenPatch() { Restore(); }

void ScreenPatch::Capture() {
  captureStatus_ = 0;
  bitmap_.Reset(CreateCompatibleBitmap(screen_.Get(), width_, height_));
  if (!bitmap_) {
    captureStatus_ = 1;
    return;
  }
  bitmapSelection_.Select(memory_.Get(), bitmap_.Get());
  if (!bitmapSelection_) {
    captureStatus_ = 2;
    bitmap_.Reset();
    return;
  }
  BitBlt(memory_.Get(), 0, 0, width_, height_, screen_.Get(), x_, y_, SRCCOPY);
}

void ScreenPatch::ReleaseBitmap() {
  // GDI does not delete a bitmap that is still selected into a context, so the selection is undone
  // first.
  bitmapSelection_.Restore();
  bitmap_.Reset();
}

void ScreenPatch::MoveTo(int x, int y) {
  ReleaseBitmap();
  x_ = x;
  y_ = y;
  if (memory_.Get()) Capture();
}

void ScreenPatch::SetTextStyle(HDC dc, COLORREF text, COLORREF background) {
  fontSelection_.Restore();  // a second style replaces the first
  font_.Reset(CreateFontA(kFontHeight, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Arial"));
  fontSelection_.Select(dc, font_.Get());
  SetBkMode(dc, text == background ? TRANSPARENT : OPAQUE);
  SetTextColor(dc, text);
  SetBkColor(dc, background);
}

void ScreenPatch::Restore() {
  // The copy needs the bitmap still selected in memory_, so it precedes ReleaseBitmap. A second
  // call finds no bitmap and leaves the screen alone.
  if (Captured()) BitBlt(screen_.Get(), x_, y_, width_, height_, memory_.Get(), 0, 0, SRCCOPY);
  ReleaseBitmap();
  memory_.Reset();
  fontSelection_.Restore();
  font_.Reset();
  captureStatus_ = 0;
}
