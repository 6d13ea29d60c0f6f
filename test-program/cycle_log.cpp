/*
 * Turns the typed interval into milliseconds and builds the text of the cycle log. The line
 * functions return plain LF; TextModeBytes is a separate step to apply once, as a second pass
 * would add another CR.
 */
#include "test-program/cycle_log.h"

#include <cctype>
#include <cstdio>

namespace uvotest {
namespace {

// Tick counts are printed as the signed 32-bit numbers they are on the target.
long AsSigned32(uint32_t value) { return long(int32_t(value)); }

}  // namespace

uint32_t ParseCycleIntervalMs(const char* text) {
  // 4294967 seconds; times 1000 this still fits in 32 bits.
  constexpr uint64_t kMaxSeconds = UINT32_MAX / 1000;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  uint64_t seconds = 0;
  for (; std::isdigit(*p); ++p) {
    seconds = seconds * 10 + (*p - '0');
    // Holding the value at 4294968 keeps the next step below 43 million, so no number of digits
    // can overflow.
    if (seconds > kMaxSeconds) seconds = kMaxSeconds + 1;  // stays small, saturates below
  }
  if (negative) return 0;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return uint32_t(seconds * 1000);
}

std::string CycleStartLine(uint32_t startTick, uint32_t intervalMs) {
  char line[128];
  // Values from 2^31 up print as negative: the largest interval, 4294967000, appears as -296.
  std::snprintf(line, sizeof line, "----------------- Start Cycle Test (T = %ld every %ld ) \n\r",
                AsSigned32(startTick), AsSigned32(intervalMs));
  return line;
}

std::string CycleStatusLine(uint16_t statusWord, uint16_t batteryWord, uint32_t tick) {
  char line[96];
  std::snprintf(line, sizeof line, "S = %04x B= %04x (T = %ld ) %c \n\r", unsigned(statusWord),
                unsigned(batteryWord), AsSigned32(tick), '*');
  return line;
}

std::string TextModeBytes(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size() + 4);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace uvotest
