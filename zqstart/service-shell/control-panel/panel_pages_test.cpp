#include "zqstart/service-shell/control-panel/panel_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace panel {
namespace {

// Language strings come out as "<id>", so each test sees which string a place shows.
PanelState ReadySensor() {
  PanelState s;
  s.statusWord = 0x0514;  // PS, TS, TI; stand-by
  // Code 0 gives the green label 1106, and the clear bit 0x1 gives power label 1157.
  s.batteryWord = 0x0000;
  s.temperatureWord = 25;
  s.label = [](std::uint16_t id) { return std::to_string(id); };
  // The client size fixes several expected numbers: the message box ends at 590 and 320, and the
  // check boxes are 600 - 125 - 15 wide.
  s.clientRight = 600;
  s.clientBottom = 330;
  s.serviceVersion = 0x0150;
  s.statusOpName = "STAND BY";
  s.batteryOpName = "OK,BAT OK";
  return s;
}

void Unplug(PanelState& s) {
  s.statusWord = kNoDevice;
  s.batteryWord = kNoDevice;
}

PanelState NoSensor() {
  PanelState s = ReadySensor();
  Unplug(s);
  return s;
}

// Builds the expected padding without the formatter under test. The size check is needed because
// 30 - size is unsigned and would turn huge for a longer text.
std::string Pad(const std::string& t) { return t + std::string(t.size() < 30 ? 30 - t.size() : 0, ' '); }

// Returns the first text at exactly this position, or null. The pointer leads into the model's own
// vector, so the model must stay alive and unchanged while it is used.
const PageText* At(const PageModel& m, int x, int y) {
  for (const PageText& t : m.texts)
    if (t.x == x && t.y == y) return &t;
  return nullptr;
}

void ExpectText(const PageModel& m, int x, int y, const std::string& text, std::uint32_t colour = kBlack) {
  const PageText* t = At(m, x, y);
  // A failed ASSERT returns from this helper only, which protects the dereferences below; the
  // calling test carries on with its next check.
  ASSERT_NE(t, nullptr) << "nothing at " << x << "," << y;
  EXPECT_EQ(t->text, text) << "at " << x << "," << y;
  EXPECT_EQ(t->colour, colour) << "colour at " << x << "," << y;
}

// One row of a page's table: the page drawn for a ready sensor changed by `change`, the
// texts it must show where they stand, and the places where it must show nothing.
struct Shown {
  int x, y;
  std::string text;
  std::uint32_t colour = kBlack;
};
struct Place {
  int x, y;
};
struct PageCase {
  const char* name;
  std::function<void(PanelState&)> change;
  std::vector<Shown> shown;
  std::vector<Place> empty = {};
  int textCount = -1;  // how many texts the page draws in all; -1: not counted
};

void ExpectPage(int page, const PageCase& c) {
  SCOPED_TRACE(c.name);
  PanelState s = ReadySensor();
  if (c.change) c.change(s);
  const PageModel m = BuildPage(s, page);
  for (const Shown& t : c.shown) ExpectText(m, t.x, t.y, t.text, t.colour);
  for (const Place& p : c.empty) EXPECT_EQ(At(m, p.x, p.y), nullptr) << "text at " << p.x << "," << p.y;
  if (c.textCount >= 0) EXPECT_EQ(int(m.texts.size()), c.textCount);
}

TEST(StatusPage, ShowsTheSensorsStateInItsColours) {
  const PageCase cases[] = {
      {"no sensor: not connected in red, dashes", Unplug,
       {{70, 100, "1137"}, {220, 100, Pad("1101"), kRed}, {220, 130, Pad("-")}, {220, 160, Pad("-")},
        {220, 190, Pad("-")}, {70, 220, "1112"}, {220, 220, Pad("-"), kGreen}}},
      {"a ready sensor: connected and present in green", nullptr,
       {{220, 100, Pad("1100"), kGreen}, {220, 130, Pad("1103"), kGreen}, {220, 160, Pad("1106"), kGreen},
        {220, 190, Pad("1157"), kGreen}}},
      {"an absent sensor is red", [](PanelState& s) { s.statusWord = 0x0001; },
       {{220, 130, Pad("1104"), kRed}}},
      {"debug bits add the words and the power bits",
       [](PanelState& s) {
         s.lockDisable = 0x2;
         s.batteryWord = 0x0009;
         s.batteryOpName = "CHARGE (9)";
       },
       {{220, 100, Pad("1100") + " (0514 - 0009)", kGreen}, {220, 190, "1156 (1 0 0 1) : CHARGE (9)", kGreen}}},
      {"outside texts are never formats",
       [](PanelState& s) {
         s.label = [](std::uint16_t) { return std::string("%s%n%x"); };
         s.messageUpperText = "%n%n%s";
       },
       {{220, 100, Pad("%s%n%x"), kGreen}, {220, 220, Pad("%n%n%s")}}},
  };
  for (const PageCase& c : cases) ExpectPage(PAGE_STATUS, c);
}

TEST(StatusPage, DrawsInBoldArial) {
  for (const PanelState& s : {ReadySensor(), NoSensor()}) {
    const PageModel m = BuildPage(s, PAGE_STATUS);
    EXPECT_EQ(m.font.face, std::string("Arial"));
    EXPECT_EQ(m.font.height, 20);
    EXPECT_EQ(m.font.weight, 700);
  }
}

TEST(StatusPage, TheBatteryStateHasItsTextAndColour) {
  struct Case {
    unsigned op;
    const char* text;
    std::uint32_t colour;
  };
  // Covers all sixteen values of the low four bits, including those that land in the default
  // branch.
  const Case cases[] = {{0, "1106", kGreen},  {1, "1106", kGreen},  {2, "1110", kGrey},
                        {3, "1160", kBlack},  {4, "1108", kYellow}, {5, "1108", kYellow},
                        {6, "1109", kRed},    {7, "1108", kYellow}, {8, "1158", kOrange},
                        {9, "1158", kOrange}, {10, "1110", kGrey},  {11, "1110", kGrey},
                        {12, "1110", kGrey},  {13, "1108", kYellow}, {14, "1110", kGrey},
                        {15, "1110", kGrey}};
  for (const Case& c : cases) {
    PanelState s = ReadySensor();
    s.batteryWord = std::uint16_t(c.op);
    SCOPED_TRACE(c.op);
    ExpectText(BuildPage(s, PAGE_STATUS), 220, 160, Pad(c.text), c.colour);
  }
}

TEST(StatusPage, AMessageIsWrappedIntoTheRestOfThePageInsideItsBorder) {
  PanelState s = ReadySensor();
  s.messageUpperText = std::string(251, 'm');
  PageModel m = BuildPage(s, PAGE_STATUS);
  const PageText* t = At(m, 220, 220);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->text, std::string(251, 'm'));
  EXPECT_TRUE(t->wrapped);
  EXPECT_EQ(t->right, 600 - 25);
  EXPECT_EQ(t->bottom, 330 - 25);
  EXPECT_EQ(t->colour, kBlack);
}

void KnownSensor(PanelState& s) {
  s.companyName = "Morvek";
  s.productName = std::string(259, 'p');  // longest a setting holds: kept whole
  s.driverVersion = 0x0123;
  s.firmwareVersion = 0x0102;
  s.betaNumber = 3;
  s.sensorFamily = 5;
  s.sensorModelName = "Model five";
  s.serialNumber = 1234;
}

TEST(InformationPage, ShowsVersionsModelAndSerialOrDashes) {
  const PageCase cases[] = {
      {"no sensor: dashes", Unplug,
       {{100, 70, "1113"}, {300, 130, "-"}, {300, 160, "1.50  "}, {300, 190, "-"}, {300, 220, Pad("-")},
        {300, 250, Pad("-")}}},
      {"versions, model and serial", KnownSensor,
       {{300, 70, Pad("Morvek")}, {300, 100, std::string(259, 'p')}, {300, 130, "1.23"},
        {300, 190, "1.02 BETA 3 "}, {300, 220, Pad("Model five")}, {300, 250, Pad("0000001234")}}},
      {"no beta",
       [](PanelState& s) {
         KnownSensor(s);
         s.betaNumber = 0;
       },
       {{300, 190, "1.02 "}}},
      {"an unknown model", [](PanelState& s) { s.sensorFamily = 9; }, {{300, 220, Pad("???")}}},
      {"a model without TS",
       [](PanelState& s) {
         s.sensorFamily = 2;
         s.statusWord = 0x0010;  // PS without TS
       },
       {{300, 220, Pad("???")}, {300, 250, Pad("-")}}},
  };
  for (const PageCase& c : cases) ExpectPage(PAGE_INFORMATION, c);
}

void Bounds(PanelState& s, std::uint32_t usedMin, std::uint32_t usedMax, std::uint32_t calcMin,
            std::uint32_t calcMax) {
  s.usedMin = usedMin;
  s.usedMax = usedMax;
  s.calcMin = calcMin;
  s.calcMax = calcMax;
}

TEST(DosePage, ShowsTheBoundsPeakAndDoses) {
  // (50 - 100) as unsigned 32 bits times 100, divided by 100.
  const std::uint32_t below = (50u - 100u) * 100u / 100u;
  const PageCase cases[] = {
      {"no sensor: only the title and a dash", Unplug, {{70, 50, "DOSE :"}, {220, 50, Pad("-")}}, {}, 2},
      {"16-bit bounds, peak and doses",
       [](PanelState& s) {
         s.outputDepth = 2;
         Bounds(s, 100, 300, 0, 400);
         s.peakBin = 100;
         s.doseUsed = 52;
         s.doseCalc = 48;
       },
       {{220, 70, "Type 16 bit   "}, {220, 90, "used=100-300  (200) "}, {220, 110, "calc=0-400 (400) "},
        {220, 130, "Picco=100 (100 - 300) (25 % - 75 %) "}, {220, 150, "DOSE = 52 % (used)"},
        {220, 170, "DOSE = 48 % (calc)"}}},
      {"equal calc bounds leave out the peak line",
       [](PanelState& s) {
         s.outputDepth = 1;
         Bounds(s, 9, 4, 7, 7);  // used: an unsigned difference, printed signed
       },
       {{220, 70, "Type 8 Bit   "}, {220, 90, "used=9-4  (-5) "}, {220, 130, "DOSE = 0 % (used)"},
        {220, 150, "DOSE = 0 % (calc)"}},
       {{220, 170}}},
      {"no output", [](PanelState& s) { s.outputDepth = 0; }, {{220, 70, "Type NONE   "}}},
      {"a peak outside the bounds wraps unsigned",
       [](PanelState& s) {
         s.calcMin = 100;
         s.calcMax = 200;
         s.peakBin = 50;
       },
       {{220, 130, "Picco=50 (-50 - 150) (" + std::to_string(std::int32_t(below)) + " % - 150 %) "}}},
  };
  for (const PageCase& c : cases) ExpectPage(PAGE_DOSE, c);
}

void DebugSensor(PanelState& s) {
  s.statusWord = 0x1F34;
  s.batteryWord = 0x000A;
  s.pollFailCount = 3;
  s.pollOkCount = 77;
  s.sensorFamily = 5;
  s.sensorModelName = "Model five";
  s.sensorWidth = 1036;
  s.sensorHeight = 1100;
  s.darkColumns = 36;
  s.darkRows = 0;
  s.temperatureWord = 0xFFF0;
  s.vo = 0x56;
  s.wf = 0x57;
  s.d1 = 0xFFFF;
}

TEST(DebugPage, ShowsWordsBitsAndSensor) {
  const PageCase cases[] = {
      {"a sensor of a known model", DebugSensor,
       {{50, 70, "Status - Battery : (1f34 - 000a) 3/77"},
        {50, 100, "Status OP :  STAND BY"},
        {50, 130, "Status bit :  PS = 1 B = 1 TS = 1 TA = 1 TI = 1 IP = 1 GI = 1"},
        {50, 190, "Battery :  PW3 =    1    PW2 =    0    PW1 =    1    PW0 =    0 "},
        {50, 220, "Sensor :  Model five     "},
        {50, 250, "Sensor fam = 5  [dim x,y : 1036,1100 (HIres) - black x,y : 36,0 ]    "},
        {50, 280, "Temperature = 65520       (fff0 hex)"},
        {400, 70, "VO = 86  (56 hex)"},
        {400, 85, "WF= 87    (57 hex)"},
        {400, 100, "nerr 1 = 0 2 = 0 "},
        {400, 152, "D1 = 65535 (ffff)"},
        {400, 167, "D2 = 0 (0 hex)"}}},
      {"the last family, no status",
       [](PanelState& s) {
         DebugSensor(s);
         s.statusWord = 0;
         s.sensorFamily = 255;
       },
       {{50, 220, "Sensor :  ???  (Last)"}}},
  };
  for (const PageCase& c : cases) ExpectPage(PAGE_DEBUG, c);
}

TEST(SensorMapPages, MarkRegionsAndAskForTheMapAgain) {
  std::uint8_t map[1024];
  // Neighbouring bytes differ, so a shifted offset would be seen within a page. The values repeat
  // every 256 bytes, which is why the second page also begins with 03.
  for (int i = 0; i < 1024; ++i) map[i] = std::uint8_t(i * 7 + 3);
  PanelState s = ReadySensor();
  s.sensorMap = map;
  PageModel first = BuildPage(s, PAGE_SENSOR_MAP);
  EXPECT_EQ(first.font.face, std::string("courier"));
  EXPECT_EQ(first.font.height, 8);
  EXPECT_EQ(first.font.weight, 100);
  ASSERT_EQ(first.texts.size(), 16u);
  // Offsets 0-15: A at 0, B at 6 (a start wins over A's end), B closes at 10.
  EXPECT_EQ(first.texts[0].text, "[A03  0a  11  18  1f  26[B2d  34  3b  42] 49  50  57  5e  65  6c");
  EXPECT_EQ(first.texts[0].x, 40);
  EXPECT_EQ(first.texts[0].y, 55);
  // The sixteenth line: 55 + 15 * 15 = 280.
  EXPECT_EQ(first.texts[15].y, 280);
  EXPECT_TRUE(first.requestSensorMap);

  // Page 6 starts inside region E and has no closing mark at 379 (its start was on page 5).
  PageModel second = BuildPage(s, PAGE_SENSOR_MAP + 1);
  EXPECT_EQ(second.texts[0].text.substr(0, 4), "  03");
  EXPECT_EQ(second.texts[7].text.substr(11 * 4, 2), "  ");  // offset 379
  EXPECT_EQ(second.texts[7].text.substr(12 * 4, 2), "[F");  // offset 380

  // Region P began on page 6: page 7 has no marks at all.
  PageModel third = BuildPage(s, PAGE_SENSOR_MAP + 2);
  for (const PageText& t : third.texts) EXPECT_EQ(t.text.find('['), std::string::npos);

  // A nonzero request is still outstanding, so the page must not ask again.
  s.sensorMapRequest = 2;
  EXPECT_FALSE(BuildPage(s, PAGE_SENSOR_MAP).requestSensorMap);
  EXPECT_FALSE(BuildPage(s, PAGE_STATUS).requestSensorMap);
}

TEST(SensorMapPages, RegionSDoesNotCloseAndPEndsBeyondThePage) {
  std::uint8_t map[1024] = {};
  PanelState s = ReadySensor();
  s.sensorMap = map;
  PageModel m = BuildPage(s, PAGE_SENSOR_MAP + 1);  // offsets 256-511
  // 412 "[S" (line 9, byte 12), 426 "[P" (line 10, byte 10): P replaces S's pending end 427.
  EXPECT_EQ(m.texts[9].text.substr(12 * 4, 2), "[S");
  EXPECT_EQ(m.texts[10].text.substr(10 * 4, 2), "[P");
  // Offset 427, where S would have closed, stays blank because the start of P took over the
  // pending end.
  EXPECT_EQ(m.texts[10].text.substr(11 * 4, 2), "  ");
  // F closes at 395 (line 8, byte 11), T at 411 (line 9, byte 11).
  EXPECT_EQ(m.texts[8].text.substr(11 * 4, 2), "] ");
  EXPECT_EQ(m.texts[9].text.substr(11 * 4, 2), "] ");
}

TEST(Pages, NoTabSelectedDrawsOnlyTheBackground) {
  PanelState s = ReadySensor();
  // Both groups are up, so a normal page would hide at least one of them; Keep proves that the
  // early return comes before the group decisions.
  s.languageListVisible = true;
  s.updateButtonVisible = true;
  // No tab, the first number after the last map page, and one far beyond it.
  for (int page : {-1, 9, 100}) {
    PageModel m = BuildPage(s, page);
    EXPECT_TRUE(m.texts.empty());
    EXPECT_EQ(m.configControls, GroupAction::Keep);
    EXPECT_EQ(m.debugButtons, GroupAction::Keep);
  }
}

TEST(Pages, ThePolishLanguageDrawsInCourier) {
  PanelState s = ReadySensor();
  s.language = kCourierLanguage;
  for (int page = PAGE_STATUS; page <= PAGE_DEBUG; ++page) {
    PageModel m = BuildPage(s, page);
    EXPECT_EQ(m.font.face, std::string("courier")) << page;
    EXPECT_EQ(m.font.height, page == PAGE_DEBUG ? 14 : 20);
    EXPECT_EQ(m.font.weight, 700);
  }
}

TEST(Pages, EachPageShowsAndHidesItsControlGroups) {
  struct Case {
    int page;
    bool listVisible, buttonVisible;
    GroupAction config, debug;
  };
  using G = GroupAction;
  // Keep is expected wherever a group already has the visibility the page wants. The rows pair
  // each page with flags that either match that wish or contradict it.
  const Case cases[] = {
      {PAGE_STATUS, true, true, G::Hide, G::Hide},
      {PAGE_STATUS, false, false, G::Keep, G::Keep},
      {PAGE_CONFIGURE, false, true, G::Show, G::Hide},
      {PAGE_CONFIGURE, true, false, G::Keep, G::Keep},  // placed once, not on every repaint
      {PAGE_INFORMATION, true, false, G::Hide, G::Keep},
      {PAGE_DOSE, true, true, G::Hide, G::Hide},
      {PAGE_DEBUG, true, false, G::Hide, G::Show},
      {PAGE_DEBUG, false, true, G::Keep, G::Keep},
      {PAGE_SENSOR_MAP + 3, false, false, G::Keep, G::Show},
  };
  for (const Case& c : cases) {
    PanelState s = ReadySensor();
    s.languageListVisible = c.listVisible;
    s.updateButtonVisible = c.buttonVisible;
    PageModel m = BuildPage(s, c.page);
    EXPECT_EQ(m.configControls, c.config) << c.page << " " << c.listVisible;
    EXPECT_EQ(m.debugButtons, c.debug) << c.page << " " << c.buttonVisible;
  }
}

TEST(ConfigurationPage, PlacesTheControlsAndDisablesTheLockedOnes) {
  PanelState s = ReadySensor();
  s.enableSetting = 0x2 | 0x8;
  PageModel m = BuildPage(s, PAGE_CONFIGURE);
  ASSERT_EQ(m.configControls, GroupAction::Show);
  struct Place {
    ConfigControl control;
    int left, top, width, height;
    bool shown, disabled;
  };
  // The lists are 180 wide; the check boxes one line high, ending inside the border.
  const Place places[] = {{CONFIG_LANGUAGE, 375, 110, 180, 50, true, false},
                          {CONFIG_INTEGRATION_TIME, 375, 140, 180, 50, true, true},
                          {CONFIG_IMAGE_TYPE, 375, 170, 180, 50, true, true},
                          {CONFIG_RESOLUTION, 375, 200, 180, 50, true, false},
                          {CONFIG_NO_CONNECT_MESSAGES, 135, 230, 600 - 25 - 135, 20, true, false},
                          {CONFIG_SHOW_EXPOSURE, 135, 260, 600 - 25 - 135, 20, false, false}};
  for (const Place& p : places) {
    const ControlPlace& got = m.places[p.control];
    SCOPED_TRACE(p.control);
    EXPECT_EQ(got.left, p.left);
    EXPECT_EQ(got.top, p.top);
    EXPECT_EQ(got.width, p.width);
    EXPECT_EQ(got.height, p.height);
    EXPECT_EQ(got.shown, p.shown);
    EXPECT_EQ(got.disabled, p.disabled);
  }
  ExpectText(m, 125, 100, "1127");
  ExpectText(m, 125, 130, "1128");
  ExpectText(m, 125, 160, "1130");
  ExpectText(m, 125, 190, "1129");
  EXPECT_EQ(m.resolutionList, GroupAction::Show);
  s.lockDisable = 0x80;
  EXPECT_TRUE(BuildPage(s, PAGE_CONFIGURE).places[CONFIG_SHOW_EXPOSURE].shown);
}

TEST(ConfigurationPage, TheResolutionLineFollowsLockSensorAndLockDisable) {
  struct Case {
    std::uint16_t statusWord, enableSetting, lockDisable;
    bool shown, disabled;
  };
  // Shown and disabled are separate results: without a present sensor the list is hidden though
  // not disabled, and a set lock hides and disables it. The last row shows the override working
  // even with no device.
  const Case cases[] = {
      {0x0514, 0x0, 0x0, true, false},   // free, present
      {0x0514, 0x4, 0x0, false, true},   // locked: neither list nor label
      {0x0514, 0x4, 0x1, true, false},   // locked, but LockDisable 0x1 frees it
      {0x0004, 0x0, 0x0, false, false},  // not present
      {kNoDevice, 0x0, 0x0, false, false},
      {kNoDevice, 0x0, 0x1, true, false},
  };
  for (const Case& c : cases) {
    PanelState s = ReadySensor();
    s.statusWord = c.statusWord;
    s.enableSetting = c.enableSetting;
    s.lockDisable = c.lockDisable;
    PageModel m = BuildPage(s, PAGE_CONFIGURE);
    SCOPED_TRACE(testing::Message() << c.statusWord << " " << c.enableSetting << " " << c.lockDisable);
    EXPECT_EQ(m.resolutionList, c.shown ? GroupAction::Show : GroupAction::Hide);
    // The label must appear and vanish together with the list.
    EXPECT_EQ(At(m, 125, 190) != nullptr, c.shown);
    EXPECT_EQ(m.places[CONFIG_RESOLUTION].disabled, c.disabled);
  }
}

TEST(ConfigurationPage, ALockTakenMeanwhileDisablesWhenThePageIsChosenAgain) {
  PanelState s = ReadySensor();
  // First placing, with no lock set: the control starts out usable.
  EXPECT_FALSE(BuildPage(s, PAGE_CONFIGURE).places[CONFIG_LANGUAGE].disabled);
  s.languageListVisible = true;  // the page is up: nothing is placed again
  s.enableSetting = 0x1;
  EXPECT_EQ(BuildPage(s, PAGE_CONFIGURE).configControls, GroupAction::Keep);
  s.languageListVisible = false;  // another page hid the group; this page places it again
  EXPECT_TRUE(BuildPage(s, PAGE_CONFIGURE).places[CONFIG_LANGUAGE].disabled);
}

// Measured texts: 10 pixels a character, lines 20 high, on a page of 690 x 319 whose tab
// control lies 12 pixels from the dialog's left edge.
PanelState Measured(PanelState s, std::map<std::uint16_t, std::string> labels = {}) {
  s.label = [labels](std::uint16_t id) {
    auto found = labels.find(id);
    return found != labels.end() ? found->second : std::to_string(id);
  };
  s.textWidth = [](const std::string& text) { return int(10 * text.size()); };
  s.textHeight = 20;
  s.clientRight = 690;
  s.clientBottom = 319;
  s.tabLeft = 12;
  return s;
}

TEST(MeasuredLayout, ValuesStandRightOfTheWidestLabelOrAtTheirOwnPlace) {
  struct Case {
    int page;
    std::uint16_t labelId;
    std::string label;
    int labelX, valueX;
  };
  const Case cases[] = {
      {PAGE_STATUS, 1155, "Power", 70, 220},                         // fits: the page's own place
      {PAGE_STATUS, 1155, "Stromversorgung", 70, 70 + 150 + 15},     // 150 wide: its width and a gap
      {PAGE_STATUS, 1112, std::string(20, 'x'), 70, 70 + 200 + 15},  // the message label counts too
      {PAGE_INFORMATION, 1119, "Firmware", 100, 300},
      {PAGE_INFORMATION, 1119, "Version du micrologiciel", 100, 100 + 240 + 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (PanelState state : {ReadySensor(), NoSensor()}) {
      PageModel m = BuildPage(Measured(state, {{c.labelId, c.label}}), c.page);
      for (const PageText& t : m.texts)
        EXPECT_TRUE(t.x == c.labelX || t.x == c.valueX) << t.text << " at " << t.x;
      const int values = int(std::count_if(m.texts.begin(), m.texts.end(),
                                           [&](const PageText& t) { return t.x == c.valueX; }));
      EXPECT_EQ(values, c.page == PAGE_STATUS ? 5 : 7);
    }
  }
}

TEST(MeasuredLayout, ConfigurationListsStandRightOfTheirLabelsInsideThePage) {
  struct Case {
    std::string label;
    int listLeft, listWidth;
  };
  const Case cases[] = {
      {"Language", 375, 180},                                     // the page's own place
      {std::string(25, 'x'), 12 + 125 + 250 + 15, 180},           // right of a wide label
      {std::string(40, 'x'), 12 + 125 + 400 + 15, 690 - 25 + 12 - (12 + 125 + 400 + 15)},  // narrower at the border
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PageModel m = BuildPage(Measured(ReadySensor(), {{1128, c.label}}), PAGE_CONFIGURE);
    for (int control : {CONFIG_LANGUAGE, CONFIG_INTEGRATION_TIME, CONFIG_IMAGE_TYPE, CONFIG_RESOLUTION}) {
      EXPECT_EQ(m.places[control].left, c.listLeft);
      EXPECT_EQ(m.places[control].width, c.listWidth);
    }
    for (int box : {CONFIG_NO_CONNECT_MESSAGES, CONFIG_SHOW_EXPOSURE})
      EXPECT_EQ(m.places[box].left + m.places[box].width, 12 + 690 - 25);
  }
}

TEST(MeasuredLayout, TheDebugPagesSecondColumnKeepsClearOfTheFirst) {
  struct Case {
    std::uint32_t pollOkCount;
    const char* statusOp;
    int secondColumnX;
  };
  // 10 pixels a character: "Status - Battery : (0514 - 0000) 0/7" ends at 50 + 360; a
  // status name of 40 characters makes line 2 (y 100, beside "nerr") end at 50 + 530.
  const Case cases[] = {{7, "STAND BY", 50 + 360 + 15},
                        {7, "0123456789012345678901234567890123456789", 50 + 530 + 15},
                        {0, "", 400}};
  for (const Case& c : cases) {
    PanelState s = Measured(ReadySensor());
    s.pollOkCount = c.pollOkCount;
    s.statusOpName = c.statusOp;
    if (!*c.statusOp) s.textWidth = [](const std::string&) { return 100; };
    PageModel m = BuildPage(s, PAGE_DEBUG);
    ASSERT_EQ(m.texts.size(), 13u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(m.texts[i].y, 70 + 30 * i);
    for (int i = 8; i < 13; ++i) EXPECT_EQ(m.texts[i].x, c.secondColumnX) << m.texts[i].text;
  }
  EXPECT_EQ(FontForPage(ReadySensor(), PAGE_DEBUG).height, 14);
}

}  // namespace
}  // namespace panel
