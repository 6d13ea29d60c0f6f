// The test program's small rules: the status test's chain, the cycle log's bytes and
// interval, the files it may touch in the image folder, and what it takes from the block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test-program/cycle_log.h"
#include "test-program/image_file_names.h"
#include "test-program/sensor_link_fields.h"
#include "test-program/status_test.h"

namespace uvotest {
namespace {

// A null in lines means that the line must stay unjudged. EXPECT_STREQ matches null only with
// null, so an empty string would fail.
struct StatusCase {
  uint16_t code, statusWord, batteryWord;
  const char* lines[5];
};

TEST(StatusTestTest, LinesAreJudgedInChainOrder) {
  const char* P = "Passed";
  // The cases stop the chain at different points. In the second one 0xFFFF masks to battery state
  // 15, a fault, so the sensor line must be null although the status word has bit 0x10 set.
  const StatusCase cases[] = {
      {0, 0x10, 0, {P, P, P, P, P}},
      {0, 0xFFFF, 0xFFFF, {P, P, P, "Failure", nullptr}},
      {300, 0xFFFF, 0xFFFF, {"Not Connected", nullptr, nullptr, nullptr, nullptr}},
      {100, 0x10, 0, {"Not Connected (Error) ", nullptr, nullptr, nullptr, nullptr}},
      {101, 0x10, 0, {"Not Connected (Error) ", nullptr, nullptr, nullptr, nullptr}},
      {102, 0x10, 0, {"Not Connected (Error) ", nullptr, nullptr, nullptr, nullptr}},
      {103, 0x10, 0, {P, "Error", nullptr, nullptr, nullptr}},
      {500, 0x10, 4, {P, P, P, P, P}},
      {500, 0x0F, 4, {P, P, P, P, "Not Connected"}},
      {0, 0x10, 0x0012, {P, P, P, "Failure", nullptr}},
  };
  for (const StatusCase& c : cases) {
    const StatusTestTexts texts = JudgeStatusTest(c.code, c.statusWord, c.batteryWord);
    for (int i = 0; i < 5; ++i)
      EXPECT_STREQ(texts[i], c.lines[i]) << "code " << c.code << " line " << i;
  }
  // Sweeps all sixteen values of the low four bits. The fault states are written out again here,
  // so a change to the switch in the code shows up as a failure.
  for (int state = 0; state < 16; ++state) {
    const bool fault = state == 2 || state == 6 || state == 10 || state == 11 || state == 12 ||
                       state == 14 || state == 15;
    EXPECT_STREQ(JudgeStatusTest(0, 0x10, uint16_t(state))[kLinePower], fault ? "Failure" : "Passed")
        << state;
  }
}

TEST(CycleLogTest, LinesEndInCrLfCr) {
  // The expected ending is CR LF and one more CR, so a change to the text or to its newline
  // conversion fails here.
  EXPECT_EQ(TextModeBytes(CycleStartLine(123456, 300000)),
            "----------------- Start Cycle Test (T = 123456 every 300000 ) \r\n\r");
  // Both words appear as four lower-case hex digits with leading zeros, so 0x0004 becomes 0004.
  EXPECT_EQ(TextModeBytes(CycleStatusLine(0x1a3f, 0x0004, 98765)),
            "S = 1a3f B= 0004 (T = 98765 ) * \r\n\r");
  // The tick value is printed as a signed number: 0x80000000 becomes -2147483648.
  EXPECT_EQ(TextModeBytes(CycleStatusLine(0xFFFF, 0xFFFF, 0x80000000u)),
            "S = ffff B= ffff (T = -2147483648 ) * \r\n\r");
}

// Seconds go in and milliseconds come out, limited to the largest whole second that fits 32 bits.
// 4294967 gives 4294967000, and 4294968 would pass 4294967295, so it gives the same value. Null,
// negative numbers and text without a leading number give 0.
TEST(CycleLogTest, IntervalIsTheLeadingNumberOfSeconds) {
  const struct {
    const char* text;
    uint32_t ms;
  } cases[] = {{"300", 300000}, {"0", 0}, {"", 0}, {"abc", 0}, {"  12s", 12000}, {"+7", 7000},
               {"-5", 0}, {"4294967", 4294967000u}, {"4294968", 4294967000u},
               {"99999999999999999999", 4294967000u}, {nullptr, 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseCycleIntervalMs(c.text), c.ms) << (c.text ? c.text : "null");
}

TEST(CycleLogTest, StepIsDueAcrossTheTickWrap) {
  // The elapsed time must exceed the interval: 301000 - 1000 is exactly 300000 and not yet due,
  // while 301001 is. With an interval of 0 a step therefore still needs one tick.
  EXPECT_FALSE(CycleStepDue(1000, 1000, 0));
  EXPECT_TRUE(CycleStepDue(1001, 1000, 0));
  EXPECT_FALSE(CycleStepDue(301000, 1000, 300000));
  EXPECT_TRUE(CycleStepDue(301001, 1000, 300000));
  // The tick counter wraps between the two times. In unsigned 32-bit arithmetic 5 - 0xFFFFFF00 is
  // 261, which is over 100 but under 4000.
  EXPECT_TRUE(CycleStepDue(5, 0xFFFFFF00u, 100));
  EXPECT_FALSE(CycleStepDue(5, 0xFFFFFF00u, 4000));
}

// Case does not matter, nor does a missing or doubled backslash after the folder. Five or six
// digits pass and four do not. The folder must match as a whole, so kvltempx is refused although
// it begins with the same text, and so are subfolders and "..".
TEST(ImageFileNamesTest, OnlyTheServiceImagesInItsFolder) {
  const struct {
    const char* path;
    const char* folder;
    bool accepted;
  } cases[] = {
      {"c:\\kvltemp\\\\KVL00003.TIF", "c:\\kvltemp\\", true},
      {"C:\\KVLTEMP\\kvl00003.raw", "c:\\kvltemp", true},
      {"c:\\kvltemp\\KVL100000.TIF", "c:\\kvltemp\\", true},
      {"c:\\kvltemp\\KVL0003.TIF", "c:\\kvltemp\\", false},
      {"c:\\kvltemp\\KVL00003.TIFF", "c:\\kvltemp\\", false},
      {"c:\\kvltemp\\KVL00003.HST", "c:\\kvltemp\\", false},
      {"c:\\kvltemp\\sub\\KVL00003.TIF", "c:\\kvltemp\\", false},
      {"c:\\kvltemp\\..\\KVL00003.TIF", "c:\\kvltemp\\", false},
      {"c:\\kvltempx\\KVL00003.TIF", "c:\\kvltemp\\", false},
      {"c:\\windows\\KVL00003.TIF", "c:\\kvltemp\\", false},
      {"", "c:\\kvltemp\\", false},
      {"c:\\kvltemp\\KVL00003.TIF", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsServiceImageInFolder(c.path, c.folder), c.accepted) << c.path << " in " << c.folder;
}

// Unlike the rule above, this one does not ask for a KVL name: a.tif is deleted too. The extension
// must end the name and include its dot, so z.tif.txt and a bare tif are kept.
TEST(ImageFileNamesTest, ExitDeletesOnlyExactExtensions) {
  const struct {
    const char* name;
    bool deleted;
  } cases[] = {{"KVL00001.TIF", true}, {"a.tif", true}, {"b.RAW", true}, {"x.tiff", false},
               {"y.rawdata", false}, {"z.tif.txt", false}, {"KVL00001.HST", false}, {"tif", false}};
  for (const auto& c : cases) EXPECT_EQ(IsExitDeletableName(c.name), c.deleted) << c.name;
}

TEST(ImageFileNamesTest, ExitLeavesTheFilesThatWereThereAtTheStart) {
  StartingImageFiles starting("c:\\kvltemp\\");
  for (const char* name : {"KVL00003.TIF", "KVL00004.raw", "patient.tif", "notes.txt"})
    starting.Note(name);
  const struct {
    const char* folder;
    const char* name;
    bool deleted;
  } cases[] = {
      {"c:\\kvltemp\\", "KVL00005.TIF", true},   // made while the program ran
      {"c:\\kvltemp\\", "KVL00005.RAW", true},
      {"c:\\kvltemp\\", "KVL00003.TIF", false},  // waiting since before
      {"c:\\kvltemp\\", "kvl00003.tif", false},  // the same file, case ignored
      {"c:\\kvltemp\\", "KVL00004.RAW", false},
      {"c:\\kvltemp\\", "patient.tif", false},
      {"C:\\KVLTEMP", "KVL00005.TIF", true},      // the same folder, written otherwise
      {"c:\\kvltemp\\", "KVL00005.HIS", false},  // not an image extension
      {"c:\\other\\", "KVL00005.TIF", false},    // not the folder listed at the start
  };
  for (const auto& c : cases)
    EXPECT_EQ(starting.MayDeleteAtExit(c.folder, c.name), c.deleted) << c.folder << " " << c.name;
}

TEST(ImageFileNamesTest, AnUnlistedFolderLosesNothingAtExit) {
  StartingImageFiles starting("c:\\kvltemp");
  starting.MarkUnlisted();
  EXPECT_FALSE(starting.MayDeleteAtExit("c:\\kvltemp", "KVL00005.TIF"));
}

TEST(ImageFileNamesTest, PathsAreJoinedWithinTheirBuffer) {
  char out[16];
  EXPECT_TRUE(JoinFolderPath(out, sizeof out, "c:\\a", "b.tif"));
  EXPECT_STREQ(out, "c:\\a\\b.tif");
  // The joined path would need 20 characters and a terminator, more than the 16 bytes of out; the
  // first path needs only 11 bytes.
  EXPECT_FALSE(JoinFolderPath(out, sizeof out, "c:\\folder", "longer.tif"));
  // On failure the buffer is emptied, not cut short, so it never holds the path of some other
  // file.
  EXPECT_STREQ(out, "");
}

TEST(SensorLinkFieldsTest, HandedPathIsAlwaysTerminated) {
  ServiceCommandBlock block{};
  char out[kPathTextSize];
  std::memset(block.ImagePath, 'p', sizeof block.ImagePath);
  block.Reserved = 0x41414141;
  CopyHandedPath(out, block);
  EXPECT_EQ(std::strlen(out), kPathTextSize - 1);
  std::strcpy(block.ImagePath, "c:\\kvltemp\\\\KVL00000.TIF");
  CopyHandedPath(out, block);
  EXPECT_STREQ(out, "c:\\kvltemp\\\\KVL00000.TIF");
}

TEST(SensorLinkFieldsTest, StatusCountsOnlyWhenTheServiceRanTheQuery) {
  ServiceCommandBlock block{};
  block.Result = 500;
  block.StatusWord = 0x1234;
  block.BatteryWord = 4;
  const SensorStatusValues ran = StatusAfterQuery(block);
  EXPECT_EQ(ran.Code, 500);
  EXPECT_EQ(ran.StatusWord, 0x1234);
  EXPECT_EQ(ran.BatteryWord, 4);
  // Only the Command byte changes; the other fields keep their values, yet all three must be
  // replaced by the not-connected ones. The first query passed because the zeroed block has
  // Command 0.
  block.Command = CMD_GET_STATUS;
  const SensorStatusValues notRun = StatusAfterQuery(block);
  EXPECT_EQ(notRun.Code, 300);
  EXPECT_EQ(notRun.StatusWord, 0xFFFF);
  EXPECT_EQ(notRun.BatteryWord, 0xFFFF);
}

}  // namespace
}  // namespace uvotest
