// Process-wide state of the test program that its dialogs share.
#pragma once

#include <cstdint>

// The service's three correction options as this program last set them; loaded from
// the settings at start-up.
struct ProcessingFlagValues {
  uint16_t Logarithmic = 1;
  uint16_t Equalize = 1;
  uint16_t Despeckle = 1;
};
extern ProcessingFlagValues ProcessingFlags;

// The service's image folder setting (section Location).
constexpr const char* kDefaultFinalLocation = "c:\\kvltemp\\";
// Reads FinalLocation into buffer (kPathTextSize bytes), creating it when missing.
void ReadFinalLocation(char* buffer);
