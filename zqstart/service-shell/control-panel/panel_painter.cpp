/*
 * Turns a page model into what the user sees on the tab control, in two steps that share one way
 * of making fonts. BuildMeasuredPage selects the page's font on the tab's device context and lends
 * panel::BuildPage a text-measuring function. PaintPage then shows, hides and places the child
 * controls and draws the model's texts off screen before one copy to the window. ReadControlState
 * runs before both, since the model is built from the sizes and visibility it stores in the state.
 */
#include "zqstart/service-shell/control-panel/panel_painter.h"

#include "common/com/gdi_owners.h"

namespace {

using panel::kPageBorder;

// Measuring and drawing both come through here, so equal PageFont values give the same text widths
// in both.
HFONT CreatePageFont(const panel::PageFont& font) {
  return CreateFontA(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, font.face);
}

// A device context, bitmap and font for one repaint, given back in reverse order.
class PageCanvas {
 public:
  PageCanvas(HWND tab, const panel::PageFont& font) : window_(tab) {
    GetClientRect(tab, &client_);
    memory_.Reset(CreateCompatibleDC(window_.Get()));
    // Made to match the window's context, because a new memory context holds a one-pixel
    // monochrome bitmap and a bitmap compatible with it would have no colours.
    bitmap_.Reset(CreateCompatibleBitmap(window_.Get(), client_.right, client_.bottom));
    font_.Reset(CreatePageFont(font));
    // Leaving here keeps both selections empty, which Ready() reports as false.
    if (!memory_.Get() || !bitmap_) return;
    bitmapSelection_.Select(memory_.Get(), bitmap_.Get());
    fontSelection_.Select(memory_.Get(), font_.Get());
    // A new bitmap's contents are undefined, so it is filled before any text goes on.
    FillRect(memory_.Get(), &client_, GetSysColorBrush(COLOR_BTNFACE));
    SetBkMode(memory_.Get(), TRANSPARENT);
    SetTextColor(memory_.Get(), RGB(0, 0, 0));
  }
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  bool Ready() const { return bool(bitmapSelection_); }

  void Draw(const panel::PageText& text) {
    // The old colour is put back at the end, so one text's colour does not carry over to the next.
    const COLORREF previous = SetTextColor(memory_.Get(), COLORREF(text.colour));
    if (text.wrapped) {
      RECT box = {text.x, text.y, text.right, text.bottom};
      // The box's right edge sets where lines break. With DT_NOCLIP, lines past its bottom are
      // still drawn.
      DrawTextA(memory_.Get(), text.text.c_str(), int(text.text.size()), &box, DT_WORDBREAK | DT_NOCLIP);
    } else {
      TextOutA(memory_.Get(), text.x, text.y, text.text.c_str(), int(text.text.size()));
    }
    SetTextColor(memory_.Get(), previous);
  }

  void CopyInnerPart() {
    RECT inner = client_;
    // Negative amounts shrink the rectangle. With a border of 25, a 680 by 330 client area leaves
    // (25, 25) to (655, 305), so 630 by 280 pixels are copied and the tab's own edge stays
    // untouched.
    InflateRect(&inner, -kPageBorder, -kPageBorder);
    BitBlt(window_.Get(), inner.left, inner.top, inner.right - inner.left, inner.bottom - inner.top,
           memory_.Get(), kPageBorder, kPageBorder, SRCCOPY);
  }

 private:
  HWND tab_;
  RECT client_ = {};
  zqcom::WindowDC window_;
  zqcom::OwnedDC memory_;
  zqcom::GdiObject<HBITMAP> bitmap_;
  zqcom::GdiObject<HFONT> font_;
  // Declared after what they select: they are put back before it is deleted.
  zqcom::Selection bitmapSelection_;
  zqcom::Selection fontSelection_;
};

void ShowGroup(HWND const* controls, int count, bool show) {
  for (int i = 0; i < count; ++i)
    if (controls[i]) ShowWindow(controls[i], show ? SW_SHOW : SW_HIDE);
}

void PlaceConfigControls(const PanelControls& controls, const panel::PageModel& model) {
  // All controls are moved, without repainting, before the second loop shows any, so none appears
  // at its old place.
  for (int i = 0; i < panel::CONFIG_CONTROLS; ++i) {
    HWND control = controls.config[i];
    if (!control) continue;
    const panel::ControlPlace& place = model.places[i];
    MoveWindow(control, place.left, place.top, place.width, place.height, FALSE);
  }
  for (int i = 0; i < panel::CONFIG_CONTROLS; ++i) {
    HWND control = controls.config[i];
    if (!control) continue;
    // This pass only shows and disables: a control whose flags are both clear keeps the visibility
    // and enabled state it had.
    if (model.places[i].shown) ShowWindow(control, SW_SHOW);
    if (model.places[i].disabled) EnableWindow(control, FALSE);
  }
}

void ApplyControls(const PanelControls& controls, const panel::PageModel& model) {
  using panel::GroupAction;
  if (model.configControls == GroupAction::Hide) ShowGroup(controls.config, panel::CONFIG_CONTROLS, false);
  if (model.configControls == GroupAction::Show) PlaceConfigControls(controls, model);
  // Comes after the group's action so that it wins for this one list: group Show with list Hide
  // ends with the list hidden.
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
  // Gives the tab's client origin in its parent's coordinates: a borderless tab placed at x = 10
  // yields 10.
  MapWindowPoints(tab, GetParent(tab), &origin, 1);
  state.tabLeft = origin.x;
  // The controls' own flag: the dialog itself is not visible yet while it initialises.
  state.languageListVisible = HasVisibleStyle(controls.config[panel::CONFIG_LANGUAGE]);
  state.updateButtonVisible = HasVisibleStyle(controls.debug[0]);
}

// The state is taken by value, so the measurements added here do not reach the caller's copy.
panel::PageModel BuildMeasuredPage(HWND tab, panel::PanelState state, int page) {
  const zqcom::WindowDC window(tab);
  const HDC dc = window.Get();
  const zqcom::GdiObject<HFONT> font(CreatePageFont(panel::FontForPage(state, page)));
  const zqcom::Selection selection(dc, font.Get());
  // If the font could not be selected, the state's own textHeight and textWidth are used as they
  // came.
  if (selection) {
    TEXTMETRICA metrics = {};
    GetTextMetricsA(dc, &metrics);
    state.textHeight = metrics.tmHeight;
    // Captures the bare context handle, so it may be called only while window and selection live,
    // which covers the BuildPage call below.
    state.textWidth = [dc](const std::string& text) {
      SIZE size = {};
      GetTextExtentPoint32A(dc, text.c_str(), int(text.size()), &size);
      return int(size.cx);
    };
  }
  return panel::BuildPage(state, page);
}

void PaintPage(HWND tab, const PanelControls& controls, const panel::PageModel& model) {
  // Done before the canvas is made, so the controls follow the model even when drawing is
  // impossible.
  ApplyControls(controls, model);
  PageCanvas canvas(tab, model.font);
  if (!canvas.Ready()) return;
  for (const panel::PageText& text : model.texts) canvas.Draw(text);
  canvas.CopyInnerPart();
}
