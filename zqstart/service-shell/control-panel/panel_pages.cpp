#include "zqstart/service-shell/control-panel/panel_pages.h"

#include "common/service-codes/service_codes.h"
#include "common/text-format/text_format.h"

#include <algorithm>
#include <initializer_list>

namespace panel {

namespace {

using zqformat::Format;

constexpr int kMapPageBytes = 256;
constexpr int kMapLineBytes = 16;

constexpr int kGap = 15;  // the least room between a text and the next text or control
constexpr int kListWidth = 180;  // room for the longest entries in the dialog's font
constexpr int kCheckBoxHeight = 20;  // one line of the dialog's font
constexpr int kDebugFontHeight = 14;

struct Layout {
  int x, y, dx, dy;
};

// Width of a text as it shows: blanks that pad it on the right draw nothing.
int Width(const PanelState& s, const std::string& text) {
  if (!s.textWidth) return 0;
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string::npos ? 0 : s.textWidth(text.substr(0, end + 1));
}

std::string Label(const PanelState& s, std::uint16_t id) { return s.label ? s.label(id) : std::string(); }

// The offset from the labels to their values: the page's own, or more when a label of the
// page is wider.
int ValueOffset(const PanelState& s, int dx, std::initializer_list<std::uint16_t> labelIds) {
  int offset = dx;
  for (std::uint16_t id : labelIds) offset = std::max(offset, Width(s, Label(s, id)) + kGap);
  return offset;
}

// The right edge of the texts that share some of the rows from top to bottom (exclusive).
int RightOfTextsBetween(const PanelState& s, const std::vector<PageText>& texts, int top, int bottom) {
  int right = 0;
  for (const PageText& t : texts)
    if (t.y < bottom && top < t.y + s.textHeight) right = std::max(right, t.x + Width(s, t.text));
  return right;
}

// Pads to at least 30 characters, left-aligned; a longer text is kept whole, never cut.
std::string Padded(const std::string& text) { return Format("%-30s", text.c_str()); }
std::string Dash() { return Padded("-"); }
char Bit(unsigned word, unsigned bit) { return (word & bit) ? '1' : '0'; }

class PageWriter {
 public:
  PageWriter(const PanelState& state, PageModel& model, Layout layout)
      : state_(state), model_(model), layout_(layout) {}

  std::string Label(std::uint16_t id) const { return panel::Label(state_, id); }
  int y() const { return layout_.y; }
  int ValueX() const { return layout_.x + layout_.dx; }

  void Text(int x, int y, std::string text, std::uint32_t colour = kBlack) {
    PageText t;
    t.x = x;
    t.y = y;
    t.text = std::move(text);
    t.colour = colour;
    model_.texts.push_back(std::move(t));
  }
  // A label and its value on the current line; then the next line.
  void Line(std::uint16_t labelId, std::string value, std::uint32_t colour = kBlack) {
    Text(layout_.x, layout_.y, Label(labelId));
    Text(ValueX(), layout_.y, std::move(value), colour);
    layout_.y += layout_.dy;
  }
  // A value alone on the current line; then the next line.
  void Value(std::string value) {
    Text(ValueX(), layout_.y, std::move(value));
    layout_.y += layout_.dy;
  }

 private:
  const PanelState& state_;
  PageModel& model_;
  Layout layout_;
};

bool NoDevice(const PanelState& s) { return s.statusWord == kNoDevice; }
bool Present(const PanelState& s) { return (s.statusWord & STATUS_PS) != 0; }

// Text and colour of the battery state by BatteryOp.
void BatteryValue(unsigned op, std::uint16_t& labelId, std::uint32_t& colour) {
  // Every path sets both outputs, which lets StatusPage pass them in uninitialised. The default
  // takes the remaining values of the four-bit code: 2, 10 to 12, 14 and 15.
  switch (op) {
    case 0: case 1: labelId = 1106; colour = kGreen; break;
    case 3: labelId = 1160; colour = kBlack; break;
    case 4: case 5: case 7: case 13: labelId = 1108; colour = kYellow; break;
    case 6: labelId = 1109; colour = kRed; break;
    case 8: case 9: labelId = 1158; colour = kOrange; break;
    default: labelId = 1110; colour = kGrey; break;
  }
}

std::string ModelName(const PanelState& s) {
  return s.sensorFamily < kSensorModels ? s.sensorModelName : std::string("???");
}

void StatusPage(const PanelState& s, PageModel& m) {
  PageWriter w(s, m, {70, 100, ValueOffset(s, 150, {1137, 1102, 1105, 1155, 1112}), 30});
  const bool debug = (s.lockDisable & LOCK_DISABLE_DEBUG_PAGES) != 0;
  if (NoDevice(s)) {
    w.Line(1137, Padded(w.Label(1101)), kRed);
    w.Line(1102, Dash());
    w.Line(1105, Dash());
    w.Line(1155, Dash());
  } else {
    std::string connected = w.Label(1100);
    w.Line(1137, debug ? Format("%-30s (%04x - %04x)", connected.c_str(), s.statusWord, s.batteryWord)
                       : Padded(connected), kGreen);
    if (Present(s)) w.Line(1102, Padded(w.Label(1103)), kGreen);
    else w.Line(1102, Padded(w.Label(1104)), kRed);
    std::uint16_t batteryId;
    std::uint32_t colour;
    BatteryValue(s.batteryWord & 0xF, batteryId, colour);
    w.Line(1105, Padded(w.Label(batteryId)), colour);
    std::string power = w.Label((s.batteryWord & 0x1) ? 1156 : 1157);
    unsigned b = s.batteryWord;
    w.Line(1155, debug ? Format("%s (%c %c %c %c) : %s", power.c_str(), Bit(b, 0x8), Bit(b, 0x4),
                                Bit(b, 0x2), Bit(b, 0x1), s.batteryOpName ? s.batteryOpName : "")
                       : Padded(power), kGreen);
  }
  const int y = w.y();
  w.Text(70, y, w.Label(1112));
  if (s.messageUpperText.empty()) {
    w.Text(w.ValueX(), y, Dash(), kGreen);
    return;
  }
  PageText message;
  message.x = w.ValueX();
  message.y = y;
  message.text = Padded(s.messageUpperText);
  message.wrapped = true;
  // Wrapped inside the part of the page that is copied to the screen.
  message.right = s.clientRight - kPageBorder;
  message.bottom = s.clientBottom - kPageBorder;
  m.texts.push_back(std::move(message));
}

// The lists stand at x + dx of the dialog's client area, or right of a wider label (the
// labels are drawn in the tab control, which lies tabLeft further right); the check boxes
// are one line high. Both end inside the page's border.
void PlaceConfigControls(const PanelState& s, PageModel& m) {
  const int x = 125, y = 100, dy = 30, dx = 250;
  const int listLeft = std::max(x + dx, s.tabLeft + x + ValueOffset(s, 0, {1127, 1128, 1130, 1129}));
  const int pageRight = s.tabLeft + s.clientRight - kPageBorder;
  const int listWidth = std::min(kListWidth, pageRight - listLeft);
  const int boxWidth = pageRight - (x + 10);
  m.configControls = GroupAction::Show;
  m.places[CONFIG_LANGUAGE] = {listLeft, y + 10, listWidth, 50, true, (s.enableSetting & SETTING_LOCK_LANGUAGE) != 0};
  m.places[CONFIG_INTEGRATION_TIME] = {listLeft, y + dy + 10, listWidth, 50, true,
                                       (s.enableSetting & SETTING_LOCK_INTEGRATION_TIME) != 0};
  m.places[CONFIG_IMAGE_TYPE] = {listLeft, y + 2 * dy + 10, listWidth, 50, true,
                                 (s.enableSetting & SETTING_LOCK_IMAGE_TYPE) != 0};
  m.places[CONFIG_RESOLUTION] = {listLeft, y + 3 * dy + 10, listWidth, 50, true,
                                 (s.enableSetting & SETTING_LOCK_RESOLUTION) != 0 &&
                                     (s.lockDisable & LOCK_DISABLE_RESOLUTION_LOCK) == 0};
  m.places[CONFIG_NO_CONNECT_MESSAGES] = {x + 10, y + 4 * dy + 10, boxWidth, kCheckBoxHeight, true, false};
  m.places[CONFIG_SHOW_EXPOSURE] = {x + 10, y + 5 * dy + 10, boxWidth, kCheckBoxHeight,
                                    (s.lockDisable & LOCK_DISABLE_DOSE_PAGE) != 0, false};
}

void ConfigurationPage(const PanelState& s, PageModel& m) {
  if (!s.languageListVisible) PlaceConfigControls(s, m);
  PageWriter w(s, m, {125, 100, 250, 30});
  w.Text(125, 100, w.Label(1127));
  w.Text(125, 130, w.Label(1128));
  w.Text(125, 160, w.Label(1130));
  const bool resolutionFree = (s.enableSetting & SETTING_LOCK_RESOLUTION) == 0 && !NoDevice(s) && Present(s);
  if (resolutionFree || (s.lockDisable & LOCK_DISABLE_RESOLUTION_LOCK)) {
    m.resolutionList = GroupAction::Show;
    w.Text(125, 190, w.Label(1129));
  } else {
    m.resolutionList = GroupAction::Hide;
  }
}

void InformationPage(const PanelState& s, PageModel& m) {
  PageWriter w(s, m, {100, 70, ValueOffset(s, 200, {1113, 1115, 1117, 1118, 1119, 1120, 1121}), 30});
  w.Line(1113, Padded(s.companyName));
  w.Line(1115, Padded(s.productName));
  w.Line(1117, NoDevice(s) ? std::string("-")
                           : Format("%x.%02x", s.driverVersion >> 8, s.driverVersion & 0xFF));
  w.Line(1118, Format("%x.%02x %s", s.serviceVersion >> 8, s.serviceVersion & 0xFF, " "));
  std::string firmware = "-";
  if (!NoDevice(s)) {
    const unsigned high = s.firmwareVersion >> 8, low = s.firmwareVersion & 0xFF;
    firmware = s.betaNumber == 0 ? Format("%x.%02x ", high, low)
                                 : Format("%x.%02x BETA %d ", high, low, int(s.betaNumber));
  }
  w.Line(1119, firmware);
  const bool identified = !NoDevice(s) && Present(s);
  if (!identified) w.Line(1120, Dash());
  else if (s.sensorFamily < kSensorModels && (s.statusWord & STATUS_TS)) w.Line(1120, Padded(s.sensorModelName));
  else w.Line(1120, Padded("???"));
  if (identified && (s.statusWord & STATUS_TS))
    w.Line(1121, Padded(Format("%010ld", long(s.serialNumber))));
  else
    w.Line(1121, Dash());
}

// Reads an unsigned 32-bit value as signed, so that a difference which went below zero prints as a
// negative number: 4 - 9 gives -5.
long Signed(std::uint32_t value) { return long(std::int32_t(value)); }

void DosePage(const PanelState& s, PageModel& m) {
  PageWriter w(s, m, {70, 70, 150, 20});
  w.Text(70, 50, "DOSE :");
  if (NoDevice(s)) {
    w.Text(220, 50, Dash());
    return;
  }
  const char* depth = s.outputDepth == 0 ? "NONE " : s.outputDepth == 1 ? "8 Bit " : "16 bit ";
  w.Value(Format("Type %s  ", depth));
  w.Value(Format("used=%ld-%ld  (%ld) ", Signed(s.usedMin), Signed(s.usedMax), Signed(s.usedMax - s.usedMin)));
  w.Value(Format("calc=%ld-%ld (%ld) ", Signed(s.calcMin), Signed(s.calcMax), Signed(s.calcMax - s.calcMin)));
  // Equal bounds would make the span zero and the percentages a division by zero. Leaving the line
  // out moves both dose lines up by 20.
  if (s.calcMax != s.calcMin) {
    const std::uint32_t span = s.calcMax - s.calcMin;
    const std::uint32_t below = s.peakBin - s.calcMin, above = s.calcMax - s.peakBin;
    // Integer percentages of the peak's place in the span: bounds 0 and 400 with a peak at 100
    // give 25 and 75. Division cuts off fractions, so the two may add up to 99.
    w.Value(Format("Picco=%ld (%ld - %ld) (%ld %% - %ld %%) ", Signed(s.peakBin), Signed(below),
                   Signed(above), Signed(below * 100u / span), Signed(above * 100u / span)));
  }
  w.Value(Format("DOSE = %ld %% (used)", Signed(s.doseUsed)));
  w.Value(Format("DOSE = %ld %% (calc)", Signed(s.doseCalc)));
}

void DebugPage(const PanelState& s, PageModel& m) {
  const unsigned st = s.statusWord, bat = s.batteryWord;
  const char* last = Present(s) ? "   " : "(Last)";
  std::vector<std::string> first = {
      Format("Status - Battery : (%04x - %04x) %ld/%ld", st, bat, Signed(s.pollFailCount),
             Signed(s.pollOkCount)),
      Format("Status OP :  %s", s.statusOpName ? s.statusOpName : ""),
      Format("Status bit :  PS = %c B = %c TS = %c TA = %c TI = %c IP = %c GI = %c", Bit(st, 0x10),
             Bit(st, 0x20), Bit(st, 0x100), Bit(st, 0x200), Bit(st, 0x400), Bit(st, 0x800),
             Bit(st, 0x1000)),
      Format("Battery OP :  %s", s.batteryOpName ? s.batteryOpName : ""),
      Format("Battery :  PW3 =    %c    PW2 =    %c    PW1 =    %c    PW0 =    %c ", Bit(bat, 0x8),
             Bit(bat, 0x4), Bit(bat, 0x2), Bit(bat, 0x1)),
      Format("Sensor :  %s  %s", ModelName(s).c_str(), last),
      Format("Sensor fam = %d  [dim x,y : %ld,%ld (HIres) - black x,y : %d,%d ] %s",
             int(s.sensorFamily), Signed(s.sensorWidth), Signed(s.sensorHeight),
             int(s.darkColumns), int(s.darkRows), last),
      Format("Temperature = %d       (%x hex)", int(s.temperatureWord), unsigned(s.temperatureWord)),
  };
  // The second column stands right of any line of the first that lies beside it.
  PageWriter w(s, m, {50, 70, 0, 30});
  int y = 70;
  for (std::string& line : first) {
    w.Text(50, y, std::move(line));
    y += 30;
  }
  const std::vector<PageText> firstColumn = m.texts;
  const int rows[] = {70, 85, 100, 152, 167};
  int x = 400;
  for (int row : rows) x = std::max(x, RightOfTextsBetween(s, firstColumn, row, row + s.textHeight) + kGap);
  w.Text(x, rows[0], Format("VO = %d  (%x hex)", int(s.vo), unsigned(s.vo)));
  w.Text(x, rows[1], Format("WF= %d    (%x hex)", int(s.wf), unsigned(s.wf)));
  w.Text(x, rows[2], Format("nerr 1 = %d 2 = %d ", int(s.nerr1), int(s.nerr2)));
  w.Text(x, rows[3], Format("D1 = %d (%04x)", int(s.d1), unsigned(s.d1)));
  w.Text(x, rows[4], Format("D2 = %d (%x hex)", int(s.d2), unsigned(s.d2)));
}

// Where each region of the sensor map begins, with the offset that closes it.
struct MapRegion {
  int start;
  const char* marker;
  int end;
};
// A region may start on the offset where the one before ends, as B does at 6.
constexpr MapRegion kMapRegions[] = {
    {0, "[A", 6},     {6, "[B", 10},    {16, "[C", 91},   {92, "[D", 109},  {110, "[E", 379},
    {380, "[F", 395}, {396, "[T", 411}, {412, "[S", 427}, {426, "[P", 908},
};

std::string MapMarker(int offset, int& pendingEnd) {
  // Starts are looked up before the pending end, so a start wins when both fall on one offset and
  // replaces the end that was waiting. Each result is two characters wide, which keeps the byte
  // columns aligned.
  for (const MapRegion& region : kMapRegions)
    if (region.start == offset) {
      pendingEnd = region.end;
      return region.marker;
    }
  if (pendingEnd >= 0 && pendingEnd == offset) {
    pendingEnd = -1;
    return "] ";
  }
  return "  ";
}

void SensorMapPage(const PanelState& s, int page, PageModel& m) {
  PageWriter w(s, m, {40, 55, 0, 15});
  // Page 5 begins at offset 0, page 6 at 256 and page 8 at 768, whose last byte is 1023. This
  // stays inside the 1,024-byte map only because BuildPage has checked the page range.
  const int first = (page - PAGE_SENSOR_MAP) * kMapPageBytes;
  // Starts afresh for each page, so a region begun on an earlier page gets no closing mark here.
  int pendingEnd = -1;
  for (int line = 0; line < kMapPageBytes / kMapLineBytes; ++line) {
    std::string text;
    for (int i = 0; i < kMapLineBytes; ++i) {
      const int offset = first + line * kMapLineBytes + i;
      text += MapMarker(offset, pendingEnd);
      text += Format("%02x", s.sensorMap ? unsigned(s.sensorMap[offset]) : 0u);
    }
    w.Text(40, 55 + line * 15, std::move(text));
  }
  // Asks only when no request is outstanding, so a nonzero request value is not overwritten.
  m.requestSensorMap = s.sensorMapRequest == 0;
}

}  // namespace

PageFont FontForPage(const PanelState& s, int page) {
  PageFont font;
  if (page >= PAGE_SENSOR_MAP) {
    font.face = "courier";
    font.height = 8;
    font.weight = 100;
    return font;
  }
  if (s.language == kCourierLanguage) font.face = "courier";
  // The debug page's eight long lines fit the page, and its second column's 15-pixel
  // steps, only in a smaller font.
  if (page == PAGE_DEBUG) font.height = kDebugFontHeight;
  return font;
}

PageModel BuildPage(const PanelState& s, int page) {
  PageModel m;
  m.font = FontForPage(s, page);
  if (page < PAGE_STATUS || page > PAGE_SENSOR_MAP_LAST) return m;

  const bool configPage = page == PAGE_CONFIGURE;
  const bool debugPage = page >= PAGE_DEBUG;
  if (!configPage && s.languageListVisible) m.configControls = GroupAction::Hide;
  if (debugPage && !s.updateButtonVisible) m.debugButtons = GroupAction::Show;
  if (!debugPage && s.updateButtonVisible) m.debugButtons = GroupAction::Hide;

  switch (page) {
    case PAGE_STATUS: StatusPage(s, m); break;
    case PAGE_CONFIGURE: ConfigurationPage(s, m); break;
    case PAGE_INFORMATION: InformationPage(s, m); break;
    case PAGE_DOSE: DosePage(s, m); break;
    case PAGE_DEBUG: DebugPage(s, m); break;
    default: SensorMapPage(s, page, m); break;
  }
  return m;
}

}  // namespace panel
