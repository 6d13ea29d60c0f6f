// What each page of the control panel shows, as a pure function of a snapshot of the
// service's state: the texts with their places and colours, the font, and what happens to
// the page's controls. The Win32 painter only draws this model.
//
// Texts that come from outside (company and product names, language strings, message
// texts) are only ever arguments of the page's own formats, and every text is formatted
// with bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zqstart/device-access/sensor_state.h"

namespace panel {

enum PanelPageKind : int {
  PAGE_STATUS = 0,
  PAGE_CONFIGURE = 1,
  PAGE_INFORMATION = 2,
  PAGE_DOSE = 3,
  PAGE_DEBUG = 4,
  PAGE_SENSOR_MAP = 5,  // 5 to 8: the four quarters of the sensor map
  PAGE_SENSOR_MAP_LAST = 8,
};

// Colours as 0x00BBGGRR values.
constexpr std::uint32_t Rgb(unsigned r, unsigned g, unsigned b) { return r | g << 8 | b << 16; }
constexpr std::uint32_t kBlack = Rgb(0, 0, 0);
constexpr std::uint32_t kRed = Rgb(255, 0, 0);
constexpr std::uint32_t kGreen = Rgb(0, 155, 0);
constexpr std::uint32_t kYellow = Rgb(255, 255, 0);
constexpr std::uint32_t kOrange = Rgb(255, 128, 0);
constexpr std::uint32_t kGrey = Rgb(210, 210, 210);

// The language setting whose texts need the "courier" face.
constexpr std::int16_t kCourierLanguage = 0x1045;

constexpr std::uint16_t kNoDevice = kNoStatus;  // StatusWord while no sensor answers

// Reads a language string by id; empty when the loaded library lacks it.
using LabelSource = std::function<std::string(std::uint16_t id)>;

// Width in pixels of a text drawn in the page's font.
using TextWidth = std::function<int(const std::string& text)>;

// The service's state as the painter reads it, taken once per repaint.
struct PanelState {
  std::uint16_t statusWord = kNoDevice;
  std::uint16_t batteryWord = kNoDevice;
  std::uint16_t temperatureWord = kNoDevice;
  std::uint16_t firmwareVersion = 0, betaNumber = 0, driverVersion = 0, serviceVersion = 0;
  std::uint16_t vo = 0, wf = 0, nerr1 = 0, nerr2 = 0, d1 = 0, d2 = 0;
  std::uint8_t sensorFamily = 255;
  std::string sensorModelName;  // the model's display name when sensorFamily names one
  std::int32_t serialNumber = 0;
  std::uint32_t sensorWidth = 0, sensorHeight = 0;
  std::uint8_t darkRows = 0, darkColumns = 0;
  const std::uint8_t* sensorMap = nullptr;  // 1,024 bytes, or none
  std::uint16_t sensorMapRequest = 0;
  std::uint32_t pollFailCount = 0, pollOkCount = 0;
  const char* statusOpName = "";
  const char* batteryOpName = "";
  std::uint8_t outputDepth = 0;
  std::uint32_t usedMin = 0, usedMax = 0, calcMin = 0, calcMax = 0, peakBin = 0;
  std::uint32_t doseUsed = 0, doseCalc = 0;
  std::string messageUpperText;
  std::string companyName, productName;
  std::int16_t language = 0;
  std::uint16_t lockDisable = 0;
  std::uint16_t enableSetting = 0;  // the effective settings lock
  // The two controls whose visibility says whether a page's group is up.
  bool languageListVisible = false;
  bool updateButtonVisible = false;
  int clientRight = 0, clientBottom = 0;  // the tab control's client rectangle
  int tabLeft = 0;  // where the tab control's left edge lies in the dialog's client area
  LabelSource label;
  // The page's texts measured in its font; without it every text counts as empty and the
  // pages keep their fixed places.
  TextWidth textWidth;
  int textHeight = 0;  // the height of a line in the page's font
};

struct PageText {
  int x = 0, y = 0;
  std::string text;
  std::uint32_t colour = kBlack;
  bool wrapped = false;  // drawn with word wrapping into the box up to (right, bottom)
  int right = 0, bottom = 0;
};

struct PageFont {
  const char* face = "Arial";
  int height = 20;
  int weight = 700;
};

constexpr int kPageBorder = 25;  // the tab control draws its tabs and frame there

enum class GroupAction { Keep, Hide, Show };

// The six configuration controls, by their place in this list.
enum ConfigControl : int {
  CONFIG_LANGUAGE,
  CONFIG_INTEGRATION_TIME,
  CONFIG_IMAGE_TYPE,
  CONFIG_RESOLUTION,
  CONFIG_NO_CONNECT_MESSAGES,
  CONFIG_SHOW_EXPOSURE,
  CONFIG_CONTROLS,
};

struct ControlPlace {
  int left = 0, top = 0, width = 0, height = 0;
  bool shown = false;
  bool disabled = false;  // disable now; nothing is ever enabled again
};

struct PageModel {
  PageFont font;
  std::vector<PageText> texts;
  GroupAction configControls = GroupAction::Keep;
  ControlPlace places[CONFIG_CONTROLS];  // when configControls is Show
  GroupAction resolutionList = GroupAction::Keep;  // on every repaint of page 1
  GroupAction debugButtons = GroupAction::Keep;
  bool requestSensorMap = false;  // set SensorMapRequest to 1
};

// The font a page is drawn in (and its texts measured in).
PageFont FontForPage(const PanelState& state, int page);

// The page's texts and controls. Values, lists and the debug page's second column keep the
// page's fixed places where the measured texts beside them fit, and move right only as far
// as needed to keep every text clear of the others and of the page's controls; check
// boxes, lists and the wrapped message end inside the 25-pixel border.
PageModel BuildPage(const PanelState& state, int page);

}  // namespace panel
