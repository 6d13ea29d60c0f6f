/*
 * Pure arithmetic and colour choices for the dose overlay, with no drawing call, so each result
 * depends on the arguments and the constants alone. DoseArea gets its rectangle through
 * CaptureArea.
 */
#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"

#include "common/text-format/text_format.h"

namespace overlay {

bool ShouldShow(std::uint16_t showExposure, std::int32_t stretchEnable) {
  return showExposure != 0 && stretchEnable == 1;
}

Area CaptureArea(int x, int y, int width, int height, int screenWidth, int screenHeight) {
  Area area;
  area.x = x;
  area.y = y;
  const bool given = width != 0 && height != 0;
  area.width = given ? width : screenWidth;
  area.height = given ? height : screenHeight;
  return area;
}

Area DoseArea(int screenWidth, int screenHeight) {
  return CaptureArea(screenWidth - kWidth, screenHeight - kAboveBottom, kWidth, kHeight,
                     screenWidth, screenHeight);
}

std::uint32_t BackgroundFor(std::uint32_t doseUsed) {
  return doseUsed > kHighDose ? kHighDoseColour : kLowDoseColour;
}

std::string DoseText(const std::string& label, std::uint32_t doseUsed) {
  // The dose passes through int32_t on its way to long, so a value above 0x7FFFFFFF reaches the
  // format negative: 0xFFFFFFFF arrives as -1.
  return zqformat::Format("%s %ld %% ", label.c_str(), long(std::int32_t(doseUsed)));
}

}  // namespace overlay
