/*
 * Saves a screen rectangle in a memory bitmap and copies it back later. The constructor captures
 * at once, MoveTo captures again elsewhere, and Restore, which the destructor also runs, copies
 * back and frees the bitmap, the memory context and the font. After Restore the memory context is
 * null, so a later MoveTo changes the position without capturing.
 */
#include "zqstart/acquisition-engine/dose-overlay/screen_patch.h"

#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"

namespace {
constexpr int kFontHeight = 15;
}

ScreenPatch::ScreenPatch(int x, int y, int width, int height) {
  screen_ = CreateDCA("DISPLAY", nullptr, nullptr, nullptr);
  memory_ = CreateCompatibleDC(screen_);
  screenWidth_ = GetDeviceCaps(screen_, HORZRES);
  screenHeight_ = GetDeviceCaps(screen_, VERTRES);
  const overlay::Area area = overlay::CaptureArea(x, y, width, height, screenWidth_, screenHeight_);
  x_ = area.x;
  y_ = area.y;
  width_ = area.width;
  height_ = area.height;
  Capture();
}

ScreenPatch::~ScreenPatch() {
  // Must come before the DeleteDC below, because it still draws to screen_.
  Restore();
  if (screen_) DeleteDC(screen_);
}

void ScreenPatch::Capture() {
  captureStatus_ = 0;
  bitmap_ = CreateCompatibleBitmap(screen_, width_, height_);
  if (!bitmap_) {
    captureStatus_ = 1;
    return;
  }
  previousBitmap_ = SelectObject(memory_, bitmap_);
  if (!previousBitmap_) {
    captureStatus_ = 2;
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
    return;
  }
  BitBlt(memory_, 0, 0, width_, height_, screen_, x_, y_, SRCCOPY);
  previousFont_ = nullptr;
}

void ScreenPatch::ReleaseBitmap() {
  if (bitmap_) {
    // GDI does not delete a bitmap that is still selected into a context, so the earlier one goes
    // back in first.
    SelectObject(memory_, previousBitmap_);
    DeleteObject(bitmap_);
    bitmap_ = nullptr;
  }
}

void ScreenPatch::MoveTo(int x, int y) {
  ReleaseBitmap();
  x_ = x;
  y_ = y;
  if (memory_) Capture();
}

void ScreenPatch::SetTextStyle(HDC dc, COLORREF text, COLORREF background) {
  if (font_) {  // a second style replaces the first
    SelectObject(styledDC_, previousFont_);
    DeleteObject(font_);
  }
  font_ = CreateFontA(kFontHeight, 0, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE, ANSI_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                      "Arial");
  styledDC_ = dc;
  previousFont_ = SelectObject(dc, font_);
  SetBkMode(dc, text == background ? TRANSPARENT : OPAQUE);
  SetTextColor(dc, text);
  SetBkColor(dc, background);
}

void ScreenPatch::Restore() {
  // The copy comes before ReleaseBitmap, which drops the saved pixels. A second Restore finds no
  // bitmap and draws nothing.
  if (Captured()) BitBlt(screen_, x_, y_, width_, height_, memory_, 0, 0, SRCCOPY);
  ReleaseBitmap();
  if (memory_) {
    DeleteDC(memory_);
    memory_ = nullptr;
  }
  if (font_) {
    SelectObject(styledDC_, previousFont_);
    DeleteObject(font_);
    font_ = nullptr;
  }
  captureStatus_ = 0;
}
