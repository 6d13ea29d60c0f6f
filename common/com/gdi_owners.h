// Owners of GDI resources: a window's device context, a device context made by the program,
// a drawing object, and an object selected into a device context. Each gives back what it
// holds when it goes out of scope, so that early returns leak no GDI object.
#pragma once

#include <windows.h>

namespace zqcom {

// A window's device context from GetDC, given back with ReleaseDC.
class WindowDC {
 public:
  explicit WindowDC(HWND window) : window_(window), dc_(GetDC(window)) {}
  WindowDC(const WindowDC&) = delete;
  WindowDC& operator=(const WindowDC&) = delete;
  ~WindowDC() {
    if (dc_) ReleaseDC(window_, dc_);
  }
  HDC Get() const { return dc_; }

 private:
  HWND window_;
  HDC dc_;
};

// A device context the program made (CreateDC, CreateCompatibleDC), deleted with DeleteDC.
class OwnedDC {
 public:
  OwnedDC() = default;
  explicit OwnedDC(HDC dc) : dc_(dc) {}
  OwnedDC(const OwnedDC&) = delete;
  OwnedDC& operator=(const OwnedDC&) = delete;
  ~OwnedDC() { Reset(); }
  HDC Get() const { return dc_; }
  void Reset(HDC dc = nullptr) {
    if (dc_) DeleteDC(dc_);
    dc_ = dc;
  }

 private:
  HDC dc_ = nullptr;
};

// A font, bitmap, pen or brush, deleted with DeleteObject; it must no longer be selected
// into a device context by then (a Selection declared after it sees to that).
template <class T>
class GdiObject {
 public:
  GdiObject() = default;
  explicit GdiObject(T object) : object_(object) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() { Reset(); }
  T Get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void Reset(T object = nullptr) {
    if (object_) DeleteObject(object_);
    object_ = object;
  }

 private:
  T object_ = nullptr;
};

// An object selected into a device context; the object it replaced is selected back.
class Selection {
 public:
  Selection() = default;
  Selection(HDC dc, HGDIOBJ object) { Select(dc, object); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  ~Selection() { Restore(); }
  // The selection took place (SelectObject gave the object it replaced).
  explicit operator bool() const { return previous_ != nullptr; }
  // Selects `object`, after putting back what an earlier selection replaced.
  void Select(HDC dc, HGDIOBJ object) {
    Restore();
    dc_ = dc;
    previous_ = (dc && object) ? SelectObject(dc, object) : nullptr;
  }
  void Restore() {
    if (previous_) SelectObject(dc_, previous_);
    previous_ = nullptr;
  }

 private:
  HDC dc_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

}  // namespace zqcom
