// The cycle test's timing and its log "\cycle.log": the interval typed in seconds, the
// due test, and the two kinds of log line with the bytes a text-mode stream stores
// (each "\n" as CR LF, so every line ends in CR LF CR).
#pragma once

#include <cstdint>
#include <string>

namespace uvotest {

// The leading decimal integer of the text (leading blanks and a sign allowed; no digits
// give 0) in seconds, as milliseconds. Negative values give 0 and values beyond what 32
// bits of milliseconds hold give the largest whole number of seconds that fits.
uint32_t ParseCycleIntervalMs(const char* text);

// The cycle step is due when more than the interval has passed since the last step,
// measured as an unsigned 32-bit difference (so the tick count may wrap).
inline bool CycleStepDue(uint32_t now, uint32_t lastTick, uint32_t intervalMs) {
  return uint32_t(now - lastTick) > intervalMs;
}

// The lines as the program formats them, before the text-mode translation.
std::string CycleStartLine(uint32_t startTick, uint32_t intervalMs);
std::string CycleStatusLine(uint16_t statusWord, uint16_t batteryWord, uint32_t tick);

// What a text-mode stream stores for the text: each LF as CR LF.
std::string TextModeBytes(const std::string& text);

}  // namespace uvotest
