// Identification, commands and the sensor's behaviour over time, against the simulated sensor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "zqstart/device-access/device_test_support.h"

using namespace sensor_state;

namespace {

// At namespace scope because the hooks are plain function pointers: the lambdas bound in SetUp
// must capture nothing to convert to them, so they reach their data here.
std::vector<std::int32_t> appliedLocks;
std::uint32_t lockDisable = 0;

class SensorProtocolTest : public SimSensorTest {
 protected:
  void SetUp() override {
    SimSensorTest::SetUp();
    appliedLocks.clear();
    lockDisable = 0;
    SensorHooks() = {[] { return lockDisable; }, [](std::int32_t lock) { appliedLocks.push_back(lock); }};
    StartSensorFirmware();
    clock.Advance(2000);
  }
  void TearDown() override {
    // SensorHooks returns a static that outlives the fixture, so neutral hooks are put back for
    // whatever runs next.
    SensorHooks() = {[] { return std::uint32_t(0); }, [](std::int32_t) {}};
    SimSensorTest::TearDown();
  }
};

}  // namespace

TEST_F(SensorProtocolTest, IdentificationFillsTheIdentityAndTheLock) {
  sim.Script("identity model=5 serial=0x01020304 width=1036 height=1100 dark_rows=2 dark_cols=36");
  std::uint8_t raw[14] = {};
  ASSERT_EQ(ReadSensorIdentity(raw), 1);
  EXPECT_EQ(raw[6], 5);
  EXPECT_EQ(SensorFamily, 5);
  EXPECT_EQ(SensorIdentity.SensorWidth, 1036u);
  EXPECT_EQ(SensorIdentity.SensorHeight, 1100u);
  EXPECT_EQ(SensorIdentity.DarkRows, 2);
  EXPECT_EQ(SensorIdentity.DarkColumns, 36);
  // Blocks and BlockSize are not in the reply; they come from row 5 of SensorModelTable.
  EXPECT_EQ(SensorIdentity.Blocks, 618);
  EXPECT_EQ(SensorIdentity.BlockSize, 2048);
  // The serial number arrives low byte first, so 0x01020304 reads 4, 3, 2, 1. Two zero reply bytes
  // and the closing zero follow.
  EXPECT_EQ(std::vector<std::uint8_t>(SensorIdentity.SerialNumber, SensorIdentity.SerialNumber + 7),
            (std::vector<std::uint8_t>{4, 3, 2, 1, 0, 0, 0}));
  // Model 5 has no lock, yet the hook must still be called once, with 0.
  EXPECT_EQ(appliedLocks, std::vector<std::int32_t>{0});
}

TEST_F(SensorProtocolTest, ModelLocksAndTheirDisable) {
  // Models 0 and 1 pass on their table locks 2 and 1, the disable bit turns the 1 of model 1 into
  // 0, and model 8 is free by its table row.
  struct Case {
    const char* identity;
    std::uint32_t disable;
    std::int32_t lock;
  } cases[] = {{"identity model=0 width=400 height=300 dark_cols=4", 0, 2},
               {"identity model=1 width=1036 height=1100", 0, 1},
               {"identity model=1 width=1036 height=1100", 1, 0},
               {"identity model=8 width=1036 height=1100", 0, 0}};
  for (const Case& c : cases) {
    // Emptied for each case, so the one-element comparison below also proves that the hook ran
    // exactly once.
    appliedLocks.clear();
    lockDisable = c.disable;
    sim.Script(c.identity);
    ASSERT_EQ(ReadSensorIdentity(nullptr), 1) << c.identity;
    EXPECT_EQ(appliedLocks, std::vector<std::int32_t>{c.lock}) << c.identity;
  }
}

// An identity the service refuses is never read with the previous sensor's geometry: the
// service then holds no identity, and the next identity read replaces it whole.
TEST_F(SensorProtocolTest, RefusedIdentityLeavesNoIdentity) {
  // The first two leave a dark area equal to the full size, which the strict comparison refuses.
  // 1200 x 1100 = 1320000 exceeds model 5's 1265664 pixels, and 1036 x 1100 = 1139600 exceeds
  // model 0's 165 x 1920 = 316800. Model 9 is the first index past the table.
  const char* const refused[] = {
      "identity model=5 width=36 height=1100 dark_cols=36",     // no column left
      "identity model=5 width=1036 height=4 dark_rows=4",       // no row left
      "identity model=5 width=1200 height=1100 dark_cols=36",   // beyond the model's memory
      "identity model=0 width=1036 height=1100 dark_cols=0",
      "identity model=9 width=1036 height=1100 dark_cols=36",   // no model of the table
      "identity model=5 width=1036 height=1100 dark_cols=36\nfault bad_identity 1",
  };
  for (const char* identity : refused) {
    // A good identity is stored before each refused one, so that any value left over from it would
    // show.
    sim.Script("identity model=5 serial=77 width=1036 height=1100 dark_cols=36");
    ASSERT_EQ(ReadSensorIdentity(nullptr), 1);
    ASSERT_EQ(SensorFamily, 5);
    sim.Script(identity);
    appliedLocks.clear();
    EXPECT_EQ(ReadSensorIdentity(nullptr), 1) << identity << ": the sensor answered";
    EXPECT_EQ(SensorFamily, kNoSensorFamily) << identity;
    const SensorIdentityRecord none{};
    EXPECT_EQ(std::memcmp(&SensorIdentity, &none, sizeof none), 0) << identity;
    // A refusal returns before the lock hook is reached.
    EXPECT_TRUE(appliedLocks.empty()) << identity;
  }
  // 1348 x 1536 = 2070528 is exactly 1011 x 2048, so this also checks that a sensor filling its
  // model's capacity is accepted.
  sim.Script("identity model=6 serial=78 width=1348 height=1536 dark_cols=20");
  ASSERT_EQ(ReadSensorIdentity(nullptr), 1);
  EXPECT_EQ(SensorFamily, 6);
  EXPECT_EQ(SensorIdentity.SensorWidth, 1348u);
  EXPECT_EQ(SensorIdentity.DarkColumns, 20);
  EXPECT_EQ(SensorIdentity.Blocks, 1011);
}

TEST_F(SensorProtocolTest, FailedIdentificationChangesNothing) {
  sim.Script("fault silence 1");
  EXPECT_EQ(ReadSensorIdentity(nullptr), 0);
  EXPECT_EQ(SensorFamily, kNoSensorFamily);
}

TEST_F(SensorProtocolTest, CommandsAndTheirEffects) {
  EXPECT_EQ(SendIntegrationTime(50), 1);
  EXPECT_EQ(SendResolution(0), 1);
  EXPECT_EQ(HighResolutionActive, 0);
  EXPECT_EQ(SendIdleMode(0), 1);
  EXPECT_EQ(SendNoXRayGrab(), 1);
  // The four sends above must leave one write record each.
  EXPECT_EQ(sim.RecordsStartingWith("write 16 00").size(), 4u);
  CloseSensorDevice();
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  sim.Script("unplug");
  EXPECT_EQ(SendResolution(1), 0);
  EXPECT_EQ(HighResolutionActive, 0) << "kept when the command was not sent";
  EXPECT_EQ(GetStatusWord(2), 0);
  StatusWord = 0x1234;
  BatteryWord = 0x0004;
  EXPECT_EQ(GetStatusWord(0), 0x1234);
  EXPECT_EQ(GetStatusWord(1), 0x0004);
}

TEST_F(SensorProtocolTest, StatusFollowsPowerUpWarmUpAndConfiguration) {
  // Counted from the firmware start, the polls fall at 100 (power-up, which ends at 300), 500
  // (warm-up, which ends at 1800) and 2000 (stand-by).
  sim.Script("timing powerup=300 warmup=1500");
  // A fatal assertion inside a helper leaves just the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(StartSensorFirmware());
  clock.Advance(100);
  EXPECT_EQ(PollStatus() & (STATUS_PS | STATUS_OP_MASK), 0) << "power-up: IDLE, not present";
  clock.Advance(400);
  std::uint16_t warming = PollStatus();
  EXPECT_STREQ(StatusOpName(warming), "WARMUP");
  // STATUS_TI is in the mask but not in the expected value, so the line also checks that it is
  // still clear.
  EXPECT_EQ(warming & (STATUS_PS | STATUS_TS | STATUS_TI), STATUS_PS | STATUS_TS);
  clock.Advance(1500);
  std::uint16_t ready = PollStatus();
  EXPECT_STREQ(StatusOpName(ready), "STAND BY");
  EXPECT_EQ(ready & STATUS_TI, 0) << "TI waits for 'D' and 'E'";
  // Sent alone, the integration time does not raise STATUS_TI; the resolution command has to
  // follow.
  SendIntegrationTime(50);
  EXPECT_EQ(PollStatus() & STATUS_TI, 0);
  SendResolution(1);
  EXPECT_EQ(PollStatus() & (STATUS_TI | STATUS_TA), STATUS_TI | STATUS_TA);
  // Idle mode 1 takes STATUS_PS away, and the wake request brings it back.
  SendIdleMode(1);
  EXPECT_EQ(PollStatus() & STATUS_PS, 0);
  EXPECT_EQ(VendorRequestOut(SENSOR_WAKE, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(PollStatus() & STATUS_PS, STATUS_PS);
}

TEST_F(SensorProtocolTest, ExposureBringsTheKnownImageInTwoPasses) {
  sim.Script("identity model=5 width=1036 height=1100 dark_cols=36\ntiming integrate=500 readout=300");
  ASSERT_NO_FATAL_FAILURE(BringToStandBy());
  ASSERT_EQ(ReadSensorIdentity(nullptr), 1);
  sim.Script("expose");
  EXPECT_STREQ(StatusOpName(PollStatus()), "INTEGRATE");
  // Exposure starts at 0, integration ends at 500 and the read-out at 800, when the image is
  // present.
  clock.Advance(500);
  EXPECT_STREQ(StatusOpName(PollStatus()), "READ OUT");
  clock.Advance(300);
  std::uint16_t present = PollStatus();
  EXPECT_EQ(present & (STATUS_PS | STATUS_TS | STATUS_TI | STATUS_IP), STATUS_PS | STATUS_TS | STATUS_TI | STATUS_IP);

  const std::uint32_t pixels = SensorIdentity.SensorWidth * SensorIdentity.SensorHeight;
  const std::uint32_t block = std::uint32_t(SensorIdentity.BlockSize);
  std::vector<std::uint16_t> image(pixels, 0);
  std::vector<std::uint8_t> chunk(block);
  // The high pass must come first: it assigns bits 4-11 of each pixel, and the low pass then ORs
  // bits 0-3 in. In the other order the assignment would wipe the low bits.
  ASSERT_EQ(SendTransferCommand(SENSOR_TRANSFER_HIGH), 1);
  std::uint32_t received = 0;
  // A read shorter than a block ends the pass. 1139600 bytes make 556 blocks of 2048 and a last
  // read of 912.
  for (std::int32_t n = std::int32_t(block); n == std::int32_t(block);) {
    n = ReadPipe(block, chunk.data());
    ASSERT_GE(n, 0);
    for (std::int32_t i = 0; i < n; ++i) image[received + i] = std::uint16_t(chunk[i] << 4);
    received += std::uint32_t(n);
  }
  EXPECT_EQ(received, pixels);
  ASSERT_EQ(SendTransferCommand(SENSOR_TRANSFER_LOW), 1);
  std::uint32_t low = 0;
  for (std::int32_t n = std::int32_t(block); n == std::int32_t(block);) {
    n = ReadPipe(block, chunk.data());
    ASSERT_GE(n, 0);
    for (std::int32_t i = 0; i < n; ++i) {
      // One low byte serves two pixels: 0xA7 puts 7 into the even pixel and 0xA into the odd one.
      // An even pixel whose high byte was 0x3C becomes 0x3C7.
      image[2 * (low + i)] |= chunk[i] & 0x0F;
      image[2 * (low + i) + 1] |= chunk[i] >> 4;
    }
    low += std::uint32_t(n);
  }
  EXPECT_EQ(low, pixels / 2);
  EXPECT_EQ(image, sim.ExpectedImage());
  // Row 1, column 2 lies within the 36 dark columns; the next check takes column 36, the first one
  // outside them, in the last row.
  EXPECT_EQ(image[1 * 1036 + 2], phantom::kDarkColumn);
  EXPECT_EQ(image[1099 * 1036 + 36], 4095 - phantom::kBackgroundLow) << "the last row sent is the top one shown";
  EXPECT_EQ(PollStatus() & STATUS_IP, 0) << "the image has gone";
}

TEST_F(SensorProtocolTest, NoXRayGrabAndStandardResolution) {
  ASSERT_NO_FATAL_FAILURE(BringToStandBy());
  SendResolution(0);
  sim.Script("timing integrate=100 readout=100");
  ASSERT_EQ(SendNoXRayGrab(), 1);
  // Integration and read-out take 100 each, so the image is complete at 200.
  clock.Advance(200);
  EXPECT_EQ(PollStatus() & STATUS_IP, STATUS_IP);
  // Standard resolution halves both sides: 518 x 550 pixels instead of 1036 x 1100.
  EXPECT_EQ(sim.ExpectedImage().size(), std::size_t(1036 / 2) * (1100 / 2));
}

TEST_F(SensorProtocolTest, SensorMapInPiecesOf64Bytes) {
  // 1024 bytes in pieces of 64 take 16 requests, each carrying its byte offset.
  for (std::uint16_t offset = 0; offset < kSensorMapSize; offset += kSensorMapPiece)
    ASSERT_EQ(PipeRequest(SENSOR_READ_MAP, offset, 0, kSensorMapPiece, SensorMap + offset), 1);
  // The expected pattern wraps at 256: byte 37 is 37 * 7 + 3 = 262, stored as 6.
  for (std::uint32_t i = 0; i < kSensorMapSize; ++i) ASSERT_EQ(SensorMap[i], std::uint8_t(i * 7 + 3)) << i;
}

// The automation class reads the identity on the main thread while the poll thread
// identifies the sensor anew: each read is one whole identity, never a mix of two.
TEST_F(SensorProtocolTest, ReadersOnOtherThreadsSeeOneWholeIdentity) {
  // The two identities differ in all four compared fields, so a mixture of them matches neither.
  const char* const scripts[] = {"identity width=1036 height=1100 dark_rows=2 dark_cols=36",
                                 "identity width=900 height=1000 dark_rows=1 dark_cols=20"};
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const SensorIdentityRecord seen = SensorIdentitySnapshot();
      const bool first = seen.SensorWidth == 1036 && seen.SensorHeight == 1100 && seen.DarkRows == 2 &&
                         seen.DarkColumns == 36;
      const bool second = seen.SensorWidth == 900 && seen.SensorHeight == 1000 && seen.DarkRows == 1 &&
                          seen.DarkColumns == 20;
      // Width 0 is the state before the first identification and does not count as a mixture.
      if (!first && !second && seen.SensorWidth != 0) ++mixed;
      ++reads;
    }
  });
  // On a loaded machine the reader may start late: the writes begin once it reads.
  for (int waited = 0; reads == 0 && waited < 10000; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (int round = 0; round < 400; ++round) {
    sim.Script(scripts[round % 2]);
    // EXPECT rather than ASSERT: a fatal return here would destroy the still joinable reader
    // thread, which terminates the program.
    EXPECT_EQ(ReadSensorIdentity(nullptr), 1);
  }
  done = true;
  reader.join();
  // Without this check the test would pass even if the reader had never looked.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(mixed, 0) << "identities read half old, half new";
}
