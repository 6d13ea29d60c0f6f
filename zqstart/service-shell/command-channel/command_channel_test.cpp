/*
 * Checks the command channel without a real service: a fake target records each call as text, and
 * blocks are prefilled with a pattern so that stray writes show up. The tests compare the recorded
 * calls, the fields that should change and the bytes that should not. They cover missing
 * arguments, unknown codes, call order, result fields, image paths and the limits of the
 * integration time.
 */
#include "zqstart/service-shell/command-channel/command_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>


namespace {

// Records every call the channel makes, and answers with fixed values.
class FakeTarget : public CommandTarget {
 public:
  // Kept in call order, with the argument in the text, so one comparison checks the members, their
  // order and their values.
  std::vector<std::string> calls;
  std::int32_t imageGrabbed = 0x00030002;  // upper half must not reach Result
  std::int16_t imageResult = 0;
  std::wstring imagePath = L"c:\\kvltemp\\\\KVL00007.TIF";
  // The top bit is set, so the value is negative as a signed number; splitting it into words must
  // not let the sign leak in.
  std::int32_t statusFW = static_cast<std::int32_t>(0xBBBBA411u);
  std::int16_t status = 300;

  // The comma operator records the call first and then yields the configured answer.
  std::int32_t IsImageGrabbed() override { return Called("IsImageGrabbed"), imageGrabbed; }
  std::int16_t GetImagePath(std::wstring &path) override {
    Called("GetImagePath");
    path = imagePath;
    return imageResult;
  }
  void SetIntegrationTime(std::int16_t v) override { Called("IntegrationTime=", v); }
  void SetEnableSetting(std::int16_t v) override { Called("EnableSetting=", v); }
  void NoXRayGrab() override { Called("NoXRayGrab"); }
  std::int32_t StatusFW() override { return Called("StatusFW"), statusFW; }
  std::int16_t Status() override { return Called("Status"), status; }
  void SetLogarithmic(std::int32_t v) override { Called("Logarithmic=", v); }
  void SetEqualize(std::int32_t v) override { Called("Equalize=", v); }
  void SetDespeckle(std::int32_t v) override { Called("Despeckle=", v); }

 private:
  void Called(const char *name) { calls.push_back(name); }
  // The value is appended to the name: "IntegrationTime=" with 500 becomes "IntegrationTime=500".
  void Called(const char *name, long value) { calls.push_back(name + std::to_string(value)); }
};

// A block as a client might leave it: every byte set, so that writes show.
ServiceCommandBlock ClientBlock(std::uint8_t command) {
  ServiceCommandBlock block;
  // An untouched 16-bit field then reads 0x5A5A and a 32-bit one 0x5A5A5A5A, the values that later
  // tests expect of fields left alone.
  std::memset(&block, 0x5A, sizeof block);
  block.Command = command;
  return block;
}

// Skips the first byte, so it relies on Command being one byte at offset 0 of the block.
void ExpectOnlyCommandChanged(const ServiceCommandBlock &before, const ServiceCommandBlock &after) {
  EXPECT_EQ(std::memcmp(reinterpret_cast<const char *>(&before) + 1,
                        reinterpret_cast<const char *>(&after) + 1, sizeof before - 1),
            0);
}

TEST(CommandChannel, NothingRunsWithoutTargetOrBlock) {
  FakeTarget target;
  ServiceCommandBlock block = ClientBlock(CMD_IS_IMAGE_GRABBED);
  EXPECT_FALSE(RunServiceCommand(&block, nullptr));
  // The command must survive a missing target, so that the client can tell it was not run.
  EXPECT_EQ(block.Command, CMD_IS_IMAGE_GRABBED);
  EXPECT_FALSE(RunServiceCommand(nullptr, &target));
  EXPECT_TRUE(target.calls.empty());
}

TEST(CommandChannel, UnknownCodesAreClearedAndChangeNothingElse) {
  // 0 and 9 lie just outside the known codes 1 to 8. 127 and 128 lie on either side of the signed
  // byte's sign change, and 255 reads as -1.
  for (int code : {0, 9, 127, 128, 200, 255}) {
    FakeTarget target;
    ServiceCommandBlock block = ClientBlock(static_cast<std::uint8_t>(code));
    const ServiceCommandBlock before = block;
    EXPECT_TRUE(RunServiceCommand(&block, &target)) << code;
    EXPECT_EQ(block.Command, 0) << code;
    ExpectOnlyCommandChanged(before, block);
    EXPECT_TRUE(target.calls.empty()) << code;
  }
}

// Each case gets the same field values, so the expected calls also show which fields a command
// reads. Logarithmic=2 shows that a switch is passed on as it is, not reduced to 1.
TEST(CommandChannel, EachCommandCallsItsMembersInOrder) {
  const struct {
    std::uint8_t command;
    std::vector<std::string> calls;
  } cases[] = {
      {CMD_IS_IMAGE_GRABBED, {"IsImageGrabbed"}},
      {CMD_GET_IMAGE, {"GetImagePath"}},
      {CMD_OPEN, {"IntegrationTime=500", "EnableSetting=2"}},
      {CMD_NO_XRAY_GRAB, {"NoXRayGrab"}},
      {CMD_GET_STATUS, {"StatusFW", "Status"}},
      {CMD_GET_STATUS_FW, {"StatusFW"}},
      {CMD_SET_PROCESSING, {"Logarithmic=2", "Equalize=0", "Despeckle=65535"}},
      {CMD_CLOSE, {"EnableSetting=0"}},
  };
  for (const auto &c : cases) {
    FakeTarget target;
    ServiceCommandBlock block = ClientBlock(c.command);
    block.IntegrationTime = 500;
    block.Logarithmic = 2;
    block.Equalize = 0;
    block.Despeckle = 0xFFFF;  // widened without sign
    EXPECT_TRUE(RunServiceCommand(&block, &target));
    EXPECT_EQ(block.Command, 0) << int(c.command);
    EXPECT_EQ(target.calls, c.calls) << int(c.command);
  }
}

TEST(CommandChannel, ResultsLandInTheirFieldsOnly) {
  FakeTarget target;
  ServiceCommandBlock block = ClientBlock(CMD_IS_IMAGE_GRABBED);
  RunServiceCommand(&block, &target);
  // The fake answers 0x00030002, of which the low half is 2.
  EXPECT_EQ(block.Result, 2);
  EXPECT_EQ(block.StatusWord, 0x5A5A);

  block = ClientBlock(CMD_GET_STATUS);
  RunServiceCommand(&block, &target);
  EXPECT_EQ(block.StatusWord, 0xA411);
  EXPECT_EQ(block.BatteryWord, 0xBBBB);
  // 300 needs more than one byte, so a result cut to 8 bits would show as 44.
  EXPECT_EQ(block.Result, 300);

  block = ClientBlock(CMD_GET_STATUS_FW);
  RunServiceCommand(&block, &target);
  EXPECT_EQ(block.StatusWord, 0xA411);
  EXPECT_EQ(block.BatteryWord, 0xBBBB);
  EXPECT_EQ(block.Result, 0x5A5A) << "Result stays as it was";
}

TEST(CommandChannel, GetImageWritesATerminatedPathAndItsResult) {
  FakeTarget target;
  ServiceCommandBlock block = ClientBlock(CMD_GET_IMAGE);
  RunServiceCommand(&block, &target);
  EXPECT_EQ(block.Result, 0);
  EXPECT_STREQ(block.ImagePath, "c:\\kvltemp\\\\KVL00007.TIF");
  EXPECT_EQ(block.ImagePath[sizeof block.ImagePath - 1], 0);

  // An empty path can be stored, so the target's own result 2 has to come through instead of being
  // replaced by 4.
  target.imageResult = 2;
  target.imagePath.clear();
  block = ClientBlock(CMD_GET_IMAGE);
  RunServiceCommand(&block, &target);
  EXPECT_EQ(block.Result, 2);
  EXPECT_STREQ(block.ImagePath, "");
  EXPECT_EQ(block.Reserved, 0x5A5A5A5Au);
}

TEST(CommandChannel, AnImagePathThatDoesNotFitIsNotHandedOut) {
  // 260 characters are one more than the field can hold with its terminator; the second path is
  // short but has a character that does not fit in one byte.
  for (const std::wstring &path : {std::wstring(260, L'a'), std::wstring(L"c:\\\u4e00.tif")}) {
    FakeTarget target;
    target.imagePath = path;
    ServiceCommandBlock block = ClientBlock(CMD_GET_IMAGE);
    RunServiceCommand(&block, &target);
    // A path that is refused still counts as a command that ran, so Command is cleared.
    EXPECT_EQ(block.Command, 0);
    EXPECT_EQ(block.Result, 4);
    EXPECT_EQ(block.ImagePath[0], 0);
    EXPECT_EQ(block.ImagePath[sizeof block.ImagePath - 1], 0);
  }
}

TEST(CommandChannel, OpenRefusesIntegrationTimesOutOfRange) {
  // 32768 is the first value that would turn negative as a signed 16-bit number, and 0xFFFF would
  // become -1.
  for (std::uint16_t time : {0, 32768, 0xFFFF}) {
    FakeTarget target;
    ServiceCommandBlock block = ClientBlock(CMD_OPEN);
    block.IntegrationTime = time;
    const ServiceCommandBlock before = block;
    EXPECT_FALSE(RunServiceCommand(&block, &target)) << time;
    EXPECT_EQ(std::memcmp(&before, &block, sizeof block), 0) << "Command stays set";
    EXPECT_TRUE(target.calls.empty()) << time;
  }
  FakeTarget target;
  ServiceCommandBlock block = ClientBlock(CMD_OPEN);
  // The largest accepted value, paired with 32768 above to pin the upper limit.
  block.IntegrationTime = 32767;
  EXPECT_TRUE(RunServiceCommand(&block, &target));
  EXPECT_EQ(target.calls.front(), "IntegrationTime=32767");
}

}  // namespace
