/*
 * Checks the switch scanner without any platform code: first the single search step, with the
 * default and with a double-byte character step, then whole command lines. Each row of the case
 * table holds a command line and the two results expected of it, and one parameterized test runs
 * over all rows.
 */
#include "zqstart/zqstart_switches.h"

#include <gtest/gtest.h>

namespace zqswitches {
namespace {

TEST(FindOneOf, ReturnsThePositionAfterTheFirstMatch) {
  // The '/' is at offset 1 and the '-' at offset 3, so the first search ends at 2 and a search
  // restarted there ends at 4.
  const char text[] = "a/b-c";
  EXPECT_EQ(FindOneOf(text, "-/"), text + 2);
  EXPECT_EQ(FindOneOf(text + 2, "-/"), text + 4);
  EXPECT_EQ(FindOneOf("abc", "-/"), nullptr);
  EXPECT_EQ(FindOneOf(nullptr, "-/"), nullptr);
  EXPECT_EQ(FindOneOf("", "-/"), nullptr);
}

TEST(FindOneOf, StepsWithTheGivenCharacterStep) {
  // A double-byte step that swallows the byte after 0x81, as a lead byte would.
  NextChar doubleByte = [](const char* p) -> const char* {
    return static_cast<unsigned char>(*p) == 0x81 && p[1] ? p + 2 : p + 1;
  };
  const char text[] = "\x81-x/y";
  // The double-byte step goes from offset 0 straight to 2 and passes over the '-', so the '/' at 3
  // matches and gives 4. The one-byte step below meets the '-' at 1 and gives 2.
  EXPECT_EQ(FindOneOf(text, "-/", doubleByte), text + 4);
  EXPECT_EQ(FindOneOf(text, "-/"), text + 2);
}

struct Case {
  const char* commandLine;
  Registration registration;
  bool verbose;
};

class ScanSwitchesTest : public testing::TestWithParam<Case> {};

TEST_P(ScanSwitchesTest, FindsTheRegistrationSwitchOnlyAsTheLastWord) {
  Switches s = ScanSwitches(GetParam().commandLine);
  // The command line goes into the failure text, since it is what tells one row of the table from
  // another.
  EXPECT_EQ(s.registration, GetParam().registration) << GetParam().commandLine;
  EXPECT_EQ(s.verbose, GetParam().verbose) << GetParam().commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, ScanSwitchesTest,
    testing::Values(
        Case{"C:\\zq\\zqstart.exe", Registration::None, false},
        Case{"C:\\zq\\zqstart.exe -RegServer", Registration::Register, false},
        Case{"C:\\zq\\zqstart.exe /regserver", Registration::Register, false},
        Case{"C:\\zq\\zqstart.exe /unregserver", Registration::Unregister, false},
        Case{"C:\\zq\\zqstart.exe -UNREGSERVER", Registration::Unregister, false},
        Case{"C:\\zq\\zqstart.exe -v -RegServer", Registration::Register, true},
        Case{"C:\\zq\\zqstart.exe -verbose /UnregServer", Registration::Unregister, true},
        // Anything after the switch, even a blank, makes it no switch.
        Case{"C:\\zq\\zqstart.exe -RegServer ", Registration::None, false},
        Case{"C:\\zq\\zqstart.exe -RegServer -v", Registration::None, true},
        Case{"C:\\zq\\zqstart.exe RegServer", Registration::None, false},
        Case{"C:\\zq\\zqstart.exe -Reg", Registration::None, false},
        // A 'v' after any '-' or '/', also inside the program's path, means verbose.
        Case{"C:/v1/zqstart.exe -RegServer", Registration::Register, true},
        Case{"\"C:\\my-vdir\\zqstart.exe\" -RegServer", Registration::Register, true},
        // 'V' in upper case is no verbose switch.
        Case{"zqstart.exe -V -RegServer", Registration::Register, false},
        Case{"zqstart.exe -Embedding", Registration::None, false},
        Case{"zqstart.exe -v", Registration::None, true}));

}  // namespace
}  // namespace zqswitches
