/*
 * Checks the rules for a message's status number, its two lines and its dialog, mostly through
 * tables of inputs and expected results. Each table check prints its input on failure, which tells
 * the rows apart.
 */
#include "zqstart/service-shell/messages/coded_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 0x1103 shows that the fourth hexadecimal digit is dropped. Digits above 9 are not refused: 0xFFF
// gives 15 + 150 + 1500 = 1665.
TEST(CodedMessages, StatusIsTheThreeHexDigitsReadAsDecimal) {
  const struct {
    uint16_t code, status;
  } cases[] = {
      {MSG_UNSUPPORTED_OS, 100},   {MSG_DEVICE_OPEN_FAILED, 101}, {MSG_FIRMWARE_FAILED, 103},
      {MSG_FILE_WRITE_FAILED, 200}, {MSG_IMAGES_WAITING, 202},     {MSG_DEVICE_NOT_FOUND, 300},
      {MSG_LOW_BATTERY, 400},      {MSG_BATTERY_OFF, 401},        {MSG_SENSOR_NOT_READY, 500},
      {0, 0},                      {0x1103, 103},                 {0xFFF, 15 * 111},
  };
  for (auto c : cases) EXPECT_EQ(MessageStatusFromCode(c.code), c.status) << c.code;
}

// Empty pieces still count, so "A@@C" puts C on the lower line. Joining adds no space; the one in
// "Upper line" comes from the text itself.
TEST(CodedMessages, TextSplitsAtTheSeparator) {
  const struct {
    const char *text, *upper, *lower;
  } cases[] = {
      {"A@B@C", "AB", "C"}, {"A", "A", ""},        {"A@@C", "A", "C"},
      {"@B", "B", ""},      {"A@B@C@D", "AB", "C"}, {"", "", ""},
      {"@@@", "", ""},      {"Upper@ line@Lower line", "Upper line", "Lower line"},
  };
  for (auto c : cases) {
    char upper[MESSAGE_TEXT_SIZE], lower[MESSAGE_TEXT_SIZE];
    SplitMessageText(c.text, upper, sizeof upper, lower, sizeof lower);
    EXPECT_STREQ(upper, c.upper) << c.text;
    EXPECT_STREQ(lower, c.lower) << c.text;
  }
}

TEST(CodedMessages, SplitNeverWritesPastItsBuffers) {
  std::string text = std::string(300, 'u') + "@" + std::string(300, 'v') + "@" +
                     std::string(300, 'w');
  char upper[8], lower[4];
  // Seven characters fill upper. The second piece adds nothing but is still read up to its '@', so
  // lower starts at the third piece.
  SplitMessageText(text.c_str(), upper, sizeof upper, lower, sizeof lower);
  EXPECT_STREQ(upper, "uuuuuuu");
  EXPECT_STREQ(lower, "www");
}

// Only bit 0 counts: 2 blocks every dialog, while -1 has all bits set and allows it.
TEST(CodedMessages, DialogFollowsErrorEnableBitZeroAndCheckConnect) {
  const struct {
    int16_t errorEnable;
    uint16_t checkConnect, code;
    bool shown;
  } cases[] = {
      {1, 0, MSG_LOW_BATTERY, true},       {3, 0, MSG_FIRMWARE_FAILED, true},
      {2, 1, MSG_LOW_BATTERY, false},      {0, 1, MSG_DEVICE_NOT_FOUND, false},
      {1, 0, MSG_DEVICE_NOT_FOUND, false}, {1, 0, MSG_SENSOR_NOT_READY, false},
      {1, 1, MSG_DEVICE_NOT_FOUND, true},  {1, 1, MSG_SENSOR_NOT_READY, true},
      {-1, 0, MSG_IMAGES_WAITING, true},
  };
  for (auto c : cases) {
    EXPECT_EQ(MessageDialogAllowed(c.errorEnable, c.checkConnect, c.code), c.shown)
        << c.errorEnable << " " << c.checkConnect << " " << c.code;
  }
}

}  // namespace
