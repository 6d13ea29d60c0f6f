// The simulated sensor's scripting: the script file read while it grows, timed lines, the
// request log, and the faults that only the device node restart or a replug end.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/device_test_support.h"
#include "zqstart/device-access/port_census.h"

using SimScriptTest = SimSensorTest;

TEST_F(SimScriptTest, ScriptFileLinesAreTakenAsTheyArrive) {
  std::string path = WriteTempFile("script.txt", {});
  sim.WatchScriptFile(path);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  {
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
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" open \\\\?\\usb#vid_04ce&pid_07d1#sim0001#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}\\PIPE01 ok\n"),
            std::string::npos);
  EXPECT_NE(text.find("500 script unplug\n"), std::string::npos) << text;
}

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
  EXPECT_EQ(ReadPipe(sizeof buffer, buffer), -1);
  std::uint32_t moved = 0;
  EXPECT_FALSE(Platform().Write(old, buffer, 16, moved));
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  clock.Advance(3000);
  EXPECT_EQ(PollStatus(), kNoStatus) << "only the loader runs after a replug";
  EXPECT_EQ(VendorRequestIn('B', 0, 0, 6, buffer), 0);
}
