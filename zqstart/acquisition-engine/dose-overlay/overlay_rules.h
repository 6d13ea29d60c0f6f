// The dose overlay's rules that do not need a screen: whether an image gets one, where it
// goes, its colours and its text.
#pragma once

#include <cstdint>
#include <string>

namespace overlay {

constexpr int kWidth = 250;
constexpr int kHeight = 25;
constexpr int kAboveBottom = 50;  // the overlay's top lies this far above the screen's bottom
constexpr std::uint32_t kHighDose = 30;  // doses above it show on red, others on green

constexpr std::uint32_t kTextColour = 0x000000;   // black
constexpr std::uint32_t kHighDoseColour = 0x0000FF;  // red, as 0x00BBGGRR
constexpr std::uint32_t kLowDoseColour = 0x00FF00;   // green

struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};

// An overlay is shown only when the dose display is on and the stretch ran exactly as set.
bool ShouldShow(std::uint16_t showExposure, std::int32_t stretchEnable);

// The saved area of a patch at (x, y): a width or height of 0 stands for the whole screen.
Area CaptureArea(int x, int y, int width, int height, int screenWidth, int screenHeight);

// Where the dose goes: the lower right corner of the screen.
Area DoseArea(int screenWidth, int screenHeight);

std::uint32_t BackgroundFor(std::uint32_t doseUsed);

// "<label> <dose> % ", the label being the language's word for the dose.
std::string DoseText(const std::string& label, std::uint32_t doseUsed);

}  // namespace overlay
