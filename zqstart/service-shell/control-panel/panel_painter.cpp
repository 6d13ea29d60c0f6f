#include "zqstart/service-shell/control-panel/panel_painter.h"

namespace {

using panel::kPageBorder;

HFONT CreatePageFont(const panel::PageFont& font) {
  return CreateFontA(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, font.face);
}

// A device context, bitmap and font for one repaint, given back in reverse order.
class PageCanvas {
 public:
  PageCanvas(HWND tab, const panel::PageFont& font) : tab_(tab) {
    GetClientRect(tab, &client_);
    window_ = GetDC(tab);
    memory_ = CreateCompatibleDC(window_);
    bitmap_ = CreateCompatibleBitmap(window_, client_.right, client_.bottom);
    font_ = CreatePageFont(font);
    if (!memory_ || !bitmap_) return;
    oldBitmap_ = SelectObject(memory_, bitmap_);
    if (font_) oldFont_ = SelectObject(memory_, font_);
    FillRect(memory_, &client_, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(memory_, TRANSPARENT);
    SetTextColor(memory_, RGB(0, 0, 0));
  }
  ~PageCanvas() {
    if (oldFont_) SelectObject(memory_, oldFont_);
    if (oldBitmap_) SelectObject(memory_, oldBitmap_);
    if (font_) DeleteObject(font_);
    if (bitmap_) DeleteObject(bitmap_);
    if (memory_) DeleteDC(memory_);
    if (window_) ReleaseDC(tab_, window_);
  }
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  bool Ready() const { return oldBitmap_ != nullptr; }

  void Draw(const panel::PageText& text) {
    const COLORREF previous = SetTextColor(memory_, COLORREF(text.colour));
    if (text.wrapped) {
      RECT box = {text.x, text.y, text.right, text.bottom};
      DrawTextA(memory_, text.text.c_str(), int(text.text.size()), &box, DT_WORDBREAK | DT_NOCLIP);
    } else {
      TextOutA(memory_, text.x, text.y, text.text.c_str(), int(text.text.size()));
    }
    SetTextColor(memory_, previous);
  }

  void CopyInnerPart() {
    RECT inner = client_;
    InflateRect(&inner, -kPageBorder, -kPageBorder);
    BitBlt(window_, inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top,
           memory_, kPageBorder, kPageBorder, SRCCOPY);
  }

 private:
  HWND tab_;
  RECT client_ = {};
  HDC window_ = nullptr;
  HDC memory_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HFONT font_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
};

void ShowGroup(HWND const* controls, int count, bool show) {
  for (int i = 0; i < count; ++i)
    if (controls[i]) ShowWindow(controls[i], show ? SW_SHOW : SW_HIDE);
}

void PlaceConfigControls(const PanelControls& controls, const panel::PageModel& model) {
  for (int i = 0; i < panel::CONFIG_CONTROLS; ++i) {
    HWND control = controls.config[i];
    if (!control) continue;
    const panel::ControlPlace& place = model.places[i];
    MoveWindow(control, place.left, place.top, place.width, place.height, FALSE);
  }
  for (int i = 0; i < panel::CONFIG_CONTROLS; ++i) {
    HWND control = controls.config[i];
    if (!control) continue;
    if (model.places[i].shown) ShowWindow(control, SW_SHOW);
    if (model.places[i].disabled) EnableWindow(control, FALSE);
  }
}

void ApplyControls(const PanelControls& controls, const panel::PageModel& model) {
  using panel::GroupAction;
  if (model.configControls == GroupAction::Hide) ShowGroup(controls.config, panel::CONFIG_CONTROLS, false);
  if (model.configControls == GroupAction::Show) PlaceConfigControls(controls, model);
  if (model.resolutionList != GroupAction::Keep && controls.config[panel::CONFIG_RESOLUTION])
    ShowWindow(controls.config[panel::CONFIG_RESOLUTION],
               model.resolutionList == GroupAction::Show ? SW_SHOW : SW_HIDE);
  if (model.debugButtons != GroupAction::Keep)
    ShowGroup(controls.debug, 4, model.debugButtons == GroupAction::Show);
}

bool HasVisibleStyle(HWND control) {
  return control && (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0;
}

}  // namespace

void ReadControlState(HWND tab, const PanelControls& controls, panel::PanelState& state) {
  RECT client = {};
  GetClientRect(tab, &client);
  state.clientRight = client.right;
  state.clientBottom = client.bottom;
  POINT origin = {0, 0};
  MapWindowPoints(tab, GetParent(tab), &origin, 1);
  state.tabLeft = origin.x;
  // The controls' own flag: the dialog itself is not visible yet while it initialises.
  state.languageListVisible = HasVisibleStyle(controls.config[panel::CONFIG_LANGUAGE]);
  state.updateButtonVisible = HasVisibleStyle(controls.debug[0]);
}

panel::PageModel BuildMeasuredPage(HWND tab, panel::PanelState state, int page) {
  HDC dc = GetDC(tab);
  HFONT font = CreatePageFont(panel::FontForPage(state, page));
  HGDIOBJ old = (dc && font) ? SelectObject(dc, font) : nullptr;
  if (old) {
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    state.textHeight = metrics.tmHeight;
    state.textWidth = [dc](const std::string& text) {
      SIZE size = {};
      GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
      return int(size.cx);
    };
  }
  panel::PageModel model = panel::BuildPage(state, page);
  if (old) SelectObject(dc, old);
  if (font) DeleteObject(font);
  if (dc) ReleaseDC(tab, dc);
  return model;
}

void PaintPage(HWND tab, const PanelControls& controls, const panel::PageModel& model) {
  ApplyControls(controls, model);
  PageCanvas canvas(tab, model.font);
  if (!canvas.Ready()) return;
  for (const panel::PageText& text : model.texts) canvas.Draw(text);
  canvas.CopyInnerPart();
}
