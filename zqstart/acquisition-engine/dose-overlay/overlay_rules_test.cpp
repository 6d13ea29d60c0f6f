/*
 * Pins the edge values of the overlay rules: the exact stretch flag, the colour switch between 30
 * and 31, the corner position, the whole-screen fallback and the dose text. The tests call the
 * free functions directly and share no state.
 */
#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OverlayRules, ShownOnlyWithTheDoseDisplayAndTheStretchExactlyOn) {
  struct Case {
    std::uint16_t showExposure;
    std::int32_t stretchEnable;
    bool shown;
  };
  // The stretch flag must equal 1, so 2 and -1 hide the overlay, while a nonzero exposure flag
  // such as 7 passes.
  const Case cases[] = {{1, 1, true}, {0, 1, false}, {1, 0, false},
                        {1, 2, false}, {1, -1, false}, {7, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(overlay::ShouldShow(c.showExposure, c.stretchEnable), c.shown)
        << c.showExposure << " " << c.stretchEnable;
}

TEST(OverlayRules, DoseThirtyIsGreenAndThirtyOneRed) {
  EXPECT_EQ(overlay::BackgroundFor(0), overlay::kLowDoseColour);
  EXPECT_EQ(overlay::BackgroundFor(30), overlay::kLowDoseColour);
  EXPECT_EQ(overlay::BackgroundFor(31), overlay::kHighDoseColour);
  EXPECT_EQ(overlay::BackgroundFor(0xFFFFFFFFu), overlay::kHighDoseColour);  // unsigned compare
}

TEST(OverlayRules, TheDoseSitsInTheLowerRightCorner) {
  overlay::Area a = overlay::DoseArea(1024, 768);
  // 1024 - 250 = 774 and 768 - 50 = 718.
  EXPECT_EQ(a.x, 774);
  EXPECT_EQ(a.y, 718);
  EXPECT_EQ(a.width, 250);
  EXPECT_EQ(a.height, 25);
}

TEST(OverlayRules, AZeroWidthOrHeightSavesTheWholeScreen) {
  // One zero is enough to drop both sizes: 250 by 0 becomes 1280 by 1024, not 250 by 1024.
  for (auto size : {std::pair<int, int>{0, 25}, {250, 0}, {0, 0}}) {
    overlay::Area a = overlay::CaptureArea(0, 0, size.first, size.second, 1280, 1024);
    EXPECT_EQ(a.width, 1280);
    EXPECT_EQ(a.height, 1024);
  }
  overlay::Area a = overlay::CaptureArea(3, 4, 250, 25, 1280, 1024);
  EXPECT_EQ(a.x, 3);
  EXPECT_EQ(a.y, 4);
  EXPECT_EQ(a.width, 250);
}

TEST(OverlayRules, TheTextIsTheLabelTheDoseAndAPercentSign) {
  EXPECT_EQ(overlay::DoseText("Dose", 52), "Dose 52 % ");
  EXPECT_EQ(overlay::DoseText("", 0), " 0 % ");
  // A label is never a format, and a long one is kept whole.
  EXPECT_EQ(overlay::DoseText("%s%n%d", 1), "%s%n%d 1 % ");
  std::string longLabel(259, 'x');
  EXPECT_EQ(overlay::DoseText(longLabel, 5), longLabel + " 5 % ");
}

}  // namespace
