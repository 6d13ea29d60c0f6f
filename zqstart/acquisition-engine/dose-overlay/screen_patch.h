// A rectangle of the screen saved in a memory bitmap, so that something can be drawn
// straight onto the display over it and the screen put back afterwards.
#pragma once

#include <windows.h>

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
  bool Captured() const { return captureStatus_ == 0 && bitmap_ != nullptr; }
  HDC ScreenDC() const { return screen_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int ScreenWidth() const { return screenWidth_; }
  int ScreenHeight() const { return screenHeight_; }

 private:
  void Capture();
  void ReleaseBitmap();

  HFONT font_ = nullptr;
  HGDIOBJ previousFont_ = nullptr;
  int captureStatus_ = 0;  // 1 no bitmap could be made, 2 it could not be selected
  HDC screen_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previousBitmap_ = nullptr;
  int x_ = 0, y_ = 0, width_ = 0, height_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
  HDC styledDC_ = nullptr;  // the device context SetTextStyle selected the font into
};
