// The five lines of the status test, judged in chain order from one status query: the
// USB link, the controller firmware, the electronics board, the power supply and the
// sensor. A line after the first failure is not judged (its text stays "Not tested").
#pragma once

#include <array>
#include <cstdint>

namespace uvotest {

enum StatusTestLine { kLineUsb, kLineFirmware, kLineBoard, kLinePower, kLineSensor };

// The text of each line, or null for a line that is not judged.
using StatusTestTexts = std::array<const char*, 5>;

StatusTestTexts JudgeStatusTest(uint16_t statusCode, uint16_t statusWord, uint16_t batteryWord);

}  // namespace uvotest
