/*
 * Runs the status test from a paint rather than from the dialog's initialisation, so the window is
 * already showing when the synchronous query blocks it.
 */
#include "test-program/status_test_dialog.h"

#include <cstdint>

#include "test-program/sensor_link.h"
#include "test-program/status_test.h"
#include "test-program/uvotest_ids.h"

namespace {

// Armed at start-up and by each opening of the dialog, spent by the paint that tests.
uint16_t g_testPending = 1;

// Same order as StatusTestLine, because RunTest uses one index for both arrays.
constexpr int kResultIds[] = {IDC_USB_RESULT, IDC_FIRMWARE_RESULT, IDC_BOARD_RESULT,
                              IDC_POWER_RESULT, IDC_SENSOR_RESULT};

}  // namespace

CTestDlg::CTestDlg() : Dialog(IDD_TEST_DIALOG) {}

bool CTestDlg::OnInitDialog() {
  g_testPending = 1;
  return true;
}

bool CTestDlg::OnPaint() {
  PAINTSTRUCT paint;
  // This pair validates the update region; without it Windows would keep sending WM_PAINT.
  BeginPaint(Window(), &paint);
  EndPaint(Window(), &paint);
  if (g_testPending) {
    // Cleared before the test, so a paint arriving during it cannot start another.
    g_testPending = 0;
    RunTest();
  }
  return true;
}

void CTestDlg::RunTest() {
  if (theSensorLink) theSensorLink->GetStatus();
  const uvotest::StatusTestTexts texts =
      uvotest::JudgeStatusTest(SensorStatus.Code, SensorStatus.StatusWord, SensorStatus.BatteryWord);
  for (int line = 0; line < 5; ++line) {
    if (texts[line]) SetDlgItemTextA(Window(), kResultIds[line], texts[line]);
  }
}
