// The simulated sensor's scripting: the script file read while it grows, timed lines, the
// request log, the faults that only the device node restart or a replug end, stalls in an
// image pass, and the known test image.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <set>
#include <iterator>
#include <thread>

#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/device_test_support.h"
#include "zqstart/device-access/port_census.h"
#include "zqstart/device-access/sensor_protocol.h"

using namespace device_state;

using SimScriptTest = SimSensorTest;

TEST_F(SimScriptTest, ScriptFileLinesAreTakenAsTheyArrive) {
  std::string path = WriteTempFile("script.txt", {});
  sim.WatchScriptFile(path);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  {
    // The inner block matters: the stream's destructor flushes and closes the file, so the lines
    // are there for the next open to find. The delay is then checked on both sides, at 999 ms and
    // at 1000.
    std::ofstream script(path, std::ios::app);
    script << "unplug   # comment\nafter 1000 plug\n";
  }
  EXPECT_EQ(OpenSensorDevice(1230), 0) << "the appended unplug took effect";
  clock.Advance(999);
  EXPECT_EQ(OpenSensorDevice(1230), 0);
  clock.Advance(1);
  EXPECT_EQ(OpenSensorDevice(1230), 1) << "the timed plug ran";
  {
    std::ofstream script(path, std::ios::app);
    script << "fault pipes_fa";  // an unfinished line waits for its end
  }
  EXPECT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_NE(ReadPipeHandle, kInvalidPlatformHandle);
  {
    std::ofstream script(path, std::ios::app);
    script << "il\n";
  }
  // The device itself still opens under this fault; only the pipe handle shows that the two halves
  // were joined into one line.
  EXPECT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(ReadPipeHandle, kInvalidPlatformHandle);
}

TEST_F(SimScriptTest, AtLinesRunAtTheirTimeAndTheLogFileGetsEveryRecord) {
  std::string log = WriteTempFile("sim.log", {});
  sim.LogTo(log);
  sim.Script("at 500 unplug");
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  clock.Advance(500);
  EXPECT_EQ(OpenSensorDevice(1230), 0);
  // Read back while the platform still has the log open, so records must reach the file without
  // waiting for it to close. The open record is searched from the space after its time, which
  // leaves that time free; the unplug record must show 500.
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" open \\\\?\\usb#vid_04ce&pid_07d1#sim0001#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}\\PIPE01 ok\n"),
            std::string::npos);
  EXPECT_NE(text.find("500 script unplug\n"), std::string::npos) << text;
}

TEST_F(SimScriptTest, RecordsLeftOutOfMemoryStillReachTheLogFile) {
  std::string log = WriteTempFile("sim.log", {});
  sim.KeepRecordsInMemory(false);
  sim.LogTo(log);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_TRUE(sim.Records().empty());
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" interfaces\n"), std::string::npos) << text;
}

// Opening twice shows that trying again does not end the fault. The whole list of node records is
// compared, which fixes the order of disable and enable; the listing itself appears as `nodes`
// because the prefix matches it too.
TEST_F(SimScriptTest, StuckSensorNeedsItsNodeRestarted) {
  sim.Script("fault stuck");
  EXPECT_EQ(OpenSensorDevice(1230), 0);
  EXPECT_EQ(OpenSensorDevice(1230), 0);
  std::uint32_t sensors = 0;
  EXPECT_EQ(CountConnectedSensors(0, &sensors), 1u) << "present on its port while it does not open";
  EXPECT_EQ(RestartSensorDevice(), 1);
  EXPECT_EQ(sim.RecordsStartingWith("node"),
            (std::vector<std::string>{"nodes", "node disable ZqUsbDrv Sensor", "node enable ZqUsbDrv Sensor"}));
  EXPECT_EQ(sim.RecordsStartingWith("beep").size(), 3u);
  EXPECT_EQ(OpenSensorDevice(1230), 1);
}

TEST_F(SimScriptTest, ReplugLeavesOldHandlesStaleAndTheFirmwareGone) {
  ASSERT_NO_FATAL_FAILURE(StartSensorFirmware());
  PlatformHandle old = ReadPipeHandle;
  sim.Script("replug");
  std::uint8_t buffer[64];
  // A read on a stale handle fails with -1, unlike the 0 of an empty read.
  EXPECT_EQ(ReadPipe(sizeof buffer, buffer), -1);
  std::uint32_t moved = 0;
  EXPECT_FALSE(Platform().Write(old, buffer, 16, moved));
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  // Longer than the default 300 + 1500 ms of power-up and warm-up, so a missing status cannot come
  // from a sensor still starting.
  clock.Advance(3000);
  EXPECT_EQ(PollStatus(), kNoStatus) << "only the loader runs after a replug";
  EXPECT_EQ(VendorRequestIn('B', 0, 0, 6, buffer), 0);
}

namespace {

constexpr std::uint32_t kBlock = 8192;  // bytes each read of a pass asks for

}  // namespace

// One row: the script that arms the stall, and where it must strike when the pass is read in
// blocks of kBlock.
struct PassStallCase {
  const char* script;
  char stalledPass;          // the pass whose read stalls
  std::uint32_t readsBefore;  // whole blocks of that pass that still arrive
  bool cancellable;
};

class SimPassStallTest : public SimSensorTest, public ::testing::WithParamInterface<PassStallCase> {};

TEST_P(SimPassStallTest, TheArmedPassStallsOnceAtItsByteCount) {
  const PassStallCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(StartSensorFirmware());
  ASSERT_NO_FATAL_FAILURE(BringToStandBy());
  sim.Script("timing integrate=100 readout=100");
  sim.Script("expose");
  // Integration and read-out of 100 ms each make the image present at exactly 200 ms.
  clock.Advance(200);
  ASSERT_EQ(PollStatus() & STATUS_IP, STATUS_IP);
  sim.Script(c.script);
  std::vector<std::uint8_t> chunk(kBlock);
  if (c.stalledPass == 'I') {  // the HIGH pass is not touched by a stall of the LOW one
    ASSERT_EQ(SendTransferCommand(SENSOR_TRANSFER_HIGH), 1);
    std::uint32_t high = 0;
    // 1036 x 1100 = 1139600 bytes are 139 whole blocks and 912 more, so the short last read ends
    // the loop.
    for (std::int32_t n = kBlock; n == std::int32_t(kBlock); high += std::uint32_t(n)) n = ReadPipe(kBlock, chunk.data());
    EXPECT_EQ(high, 1036u * 1100u);
  }
  ASSERT_EQ(SendTransferCommand(c.stalledPass == 'H' ? SENSOR_TRANSFER_HIGH : SENSOR_TRANSFER_LOW), 1);
  for (std::uint32_t i = 0; i < c.readsBefore; ++i) ASSERT_EQ(ReadPipe(kBlock, chunk.data()), std::int32_t(kBlock));

  // The read blocks, so it runs on a second thread while this one checks the stall and ends it.
  // The waits below are in real time and leave the simulated clock alone.
  auto stalled = std::async(std::launch::async, [&] { return ReadPipe(kBlock, chunk.data()); });
  ASSERT_EQ(stalled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the read stalls";
  ASSERT_TRUE(Platform().CancelIo(ReadPipeHandle));
  if (!c.cancellable) {
    EXPECT_EQ(stalled.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "cancel is ignored";
    sim.Script("clear stall_pass");
  }
  ASSERT_EQ(stalled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(stalled.get(), 0) << "a stalled read ends as an empty one";
  EXPECT_EQ(sim.RecordsStartingWith(c.cancellable ? "read 8192 stalls" : "read 8192 stalls uncancellable").size(), 1u);
  // The stall moved no bytes and was disarmed when it struck, so this read brings a full block.
  EXPECT_EQ(ReadPipe(kBlock, chunk.data()), std::int32_t(kBlock)) << "the pass goes on where it stood";
  EXPECT_EQ(sim.OverlapViolations(), 0);
}

// A stall strikes the first read that starts at or past its byte count. With 8192-byte blocks,
// 16384 lets the reads at 0 and 8192 through, and 1 lets only the read at 0 through.
INSTANTIATE_TEST_SUITE_P(Passes, SimPassStallTest,
                         ::testing::Values(PassStallCase{"stall_pass high 16384", 'H', 2, true},
                                           PassStallCase{"stall_pass high 1", 'H', 1, true},
                                           PassStallCase{"stall_pass low nocancel", 'I', 0, false}));

TEST_F(SimScriptTest, TestImageIsThePhantomUpsideDownAndInvertedBehindTheDarkColumns) {
  ASSERT_NO_FATAL_FAILURE(StartSensorFirmware());
  ASSERT_NO_FATAL_FAILURE(BringToStandBy());
  const std::vector<std::uint16_t> image = sim.ExpectedImage();
  const std::uint32_t width = 1036, height = 1100, dark = 36, w = width - dark;
  ASSERT_EQ(image.size(), std::size_t(width) * height);
  auto shown = [&](std::uint32_t u, std::uint32_t v) {  // the level a correct service shows at (u, v)
    return std::uint16_t(4095 - image[std::size_t(height - 1 - v) * width + dark + u]);
  };
  for (std::uint32_t y = 0; y < height; y += 97) EXPECT_EQ(image[std::size_t(y) * width + 5], phantom::kDarkColumn);
  std::uint32_t u, v, stroke;
  // For w = 1000 and h = 1100 this gives the corner (60, 66) and a stroke of 25.
  phantom::MarkerCorner(w, height, u, v, stroke);
  // The F: its stem, its top bar reaching right, a gap below the top bar; nothing of it in the
  // mirrored or the upside-down places.
  EXPECT_EQ(shown(u, v), phantom::kMarker);
  EXPECT_EQ(shown(u + stroke / 2, v + height / 10), phantom::kMarker);
  EXPECT_EQ(shown(u + w / 10, v + stroke / 2), phantom::kMarker);
  // 28 rows below the corner is under the 25-row top bar and above the middle bar, which starts
  // 108 rows down.
  EXPECT_NE(shown(u + w / 10, v + stroke + 3), phantom::kMarker);
  EXPECT_NE(shown(w - 1 - u, v), phantom::kMarker);
  EXPECT_NE(shown(u, height - 1 - v), phantom::kMarker);
  // This point lies inside the middle tooth too, so it also shows that the cavity is drawn over
  // it.
  EXPECT_EQ(shown(w / 2, height * 48 / 100), phantom::kCavity);
  EXPECT_EQ(shown(w * 30 / 100, height * 55 / 100), phantom::kTooth);
  EXPECT_EQ(shown(w * 80 / 100, height * 85 / 100), phantom::kBubble);
  // Two corners fix both directions of the slope: the rows add 699 at the bottom, but only 700 * 2
  // / 1100 = 1 near the top.
  EXPECT_EQ(shown(w - 1, height - 1), phantom::kBackgroundLow + 299 + 699);
  EXPECT_EQ(shown(w - 2, 2), phantom::kBackgroundLow + 299 + 1);
  std::set<std::uint16_t> nibbles;
  for (std::uint16_t pixel : image) nibbles.insert(pixel & 0xF);
  EXPECT_EQ(nibbles.size(), 16u) << "the LOW pass carries every nibble";
}

// A cut pass ends early with empty reads while the image stays; an identity larger than the
// sensor's memory gives empty passes instead of failing the sensor.
TEST_F(SimScriptTest, CutPassesAndOversizedIdentitiesBringWhatTheScriptSays) {
  struct Case {
    const char* script;
    char cutPass;
    std::uint32_t expected;  // bytes the pass brings before its reads come back empty
    bool imageStays;         // IP still set after the LOW pass was read to its end
  };
  const Case cases[] = {
      {"", 'I', 1036u * 1100u / 2, false},
      {"cut_pass high 200000", 'H', 200000, true},
      {"cut_pass low 100000", 'I', 100000, true},
      {"identity width=65535 height=65535", 'H', 0, true},
  };
  ASSERT_NO_FATAL_FAILURE(StartSensorFirmware());
  ASSERT_NO_FATAL_FAILURE(BringToStandBy());
  sim.Script("timing integrate=100 readout=100");
  std::vector<std::uint8_t> chunk(kBlock);
  // Reads until an empty or failed read: a pass cut at 200000 bytes brings 24 whole blocks, then
  // 3392 bytes, then nothing.
  auto readPass = [&](std::uint8_t letter) {
    EXPECT_EQ(SendTransferCommand(letter), 1);
    std::uint32_t total = 0;
    for (std::int32_t n; (n = ReadPipe(kBlock, chunk.data())) > 0;) total += std::uint32_t(n);
    return total;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    sim.Script("identity width=1036 height=1100");
    sim.Script("expose");
    clock.Advance(200);
    ASSERT_EQ(PollStatus() & STATUS_IP, STATUS_IP);
    // Works after the exposure for the identity too, because the model builds the pixels only when
    // a pass is queued.
    sim.Script(c.script);
    if (c.cutPass == 'H') {
      EXPECT_EQ(readPass(SENSOR_TRANSFER_HIGH), c.expected);
    } else {
      EXPECT_EQ(readPass(SENSOR_TRANSFER_HIGH), 1036u * 1100u);
      EXPECT_EQ(readPass(SENSOR_TRANSFER_LOW), c.expected);
    }
    EXPECT_EQ((PollStatus() & STATUS_IP) != 0, c.imageStays);
    if (!c.imageStays) continue;
    // The next pass of the same kind comes whole (or, oversized, as empty as before).
    sim.Script("identity width=1036 height=1100");
    // No new exposure happens here: the image held through the shortened or empty pass now arrives
    // whole, so a cut applied to one pass only. Reading LOW to its end then clears IP, and the
    // next case starts without an image.
    EXPECT_EQ(readPass(SENSOR_TRANSFER_HIGH), 1036u * 1100u);
    EXPECT_EQ(readPass(SENSOR_TRANSFER_LOW), 1036u * 1100u / 2);
    EXPECT_EQ(PollStatus() & STATUS_IP, 0);
  }
}
