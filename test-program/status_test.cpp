/*
 * Walks the chain from the USB link to the sensor and returns at the first failure, so the entries
 * after it stay null.
 */
#include "test-program/status_test.h"

namespace uvotest {
namespace {

constexpr const char* kPassed = "Passed";
constexpr uint16_t kSensorPresentBit = 0x10;  // PS

// The battery states for which the service shows its battery-fault icon.
bool IsBatteryFault(uint16_t batteryWord) {
  // Only the low four bits count: 0x0012 is state 2, a fault, and 0x0004 is none.
  switch (batteryWord & 0x0F) {
    case 2: case 6: case 10: case 11: case 12: case 14: case 15:
      return true;
    default:
      return false;
  }
}

}  // namespace

StatusTestTexts JudgeStatusTest(uint16_t statusCode, uint16_t statusWord, uint16_t batteryWord) {
  // The empty braces set all entries to null, which the early returns rely on.
  StatusTestTexts texts{};
  if (statusCode == 300) {
    texts[kLineUsb] = "Not Connected";
    return texts;
  }
  if (statusCode == 100 || statusCode == 101 || statusCode == 102) {
    texts[kLineUsb] = "Not Connected (Error) ";
    return texts;
  }
  texts[kLineUsb] = kPassed;
  if (statusCode == 103) {
    texts[kLineFirmware] = "Error";
    return texts;
  }
  texts[kLineFirmware] = kPassed;
  // The board has no check of its own: it passes whenever the firmware does.
  texts[kLineBoard] = kPassed;
  if (IsBatteryFault(batteryWord)) {
    texts[kLinePower] = "Failure";
    return texts;
  }
  texts[kLinePower] = kPassed;
  texts[kLineSensor] = (statusWord & kSensorPresentBit) ? kPassed : "Not Connected";
  return texts;
}

}  // namespace uvotest
