// A rectangle of the screen saved in a memory bitmap, so that something can be drawn
// straight onto the display over it and the screen put back afterwards.
#pragma once

#include <windows.h>

#include "common/com/gdi_owners.h"

class ScreenPatch {
 public:
  // Saves the area at (x, y); a width or height of 0 saves the whole screen.
  ScreenPatch(int x, int y, int width, int height);
  ~ScreenPatch();
  ScreenPatch(const ScreenPatch&) = delete;
  ScreenPatch& operator=(const ScreenPatch&) = delete;

  // Saves the area of the same size at a new place; the old place is not put back.
  void MoveTo(int x, int y);
  // Arial 15 into dc; transparent background when both colours are equal, else opaque.
  void SetTextStyle(HDC dc, COLORREF text, COLORREF background);
  // Puts the saved pixels back (only when they were saved) and releases the drawing objects.
  void Restore();

  // The pixels of the area were saved: drawing over it can be undone.
  bool Captured() const { return captureStatus_ == 0 && bitmap_; }
  HDC ScreenDC() const { return screen_.Get(); }
  int X() const { return x_; }
  int Y() const { return y_; }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }

 private:
  void Capture();
  void ReleaseBitmap();

  int captureStatus_ = 0;  // 1 no bitmap could be made, 2 it could not be selected
  zqcom::OwnedDC screen_;
  zqcom::OwnedDC memory_;
  zqcom::GdiObject<HBITMAP> bitmap_;
  zqcom::Selection bitmapSelection_;  // into memory_
  zqcom::GdiObject<HFONT> font_;
  zqcom::Selection fontSelection_;  // into the device context SetTextStyle was given
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
};
