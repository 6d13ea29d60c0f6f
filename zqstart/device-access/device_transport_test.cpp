// Discovery, handles and the request transport against the simulated sensor and its records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "zqstart/device-access/device_test_support.h"
#include "common/service-codes/service_codes.h"

using namespace device_state;
using namespace sensor_state;
using namespace transport_state;

using DeviceDiscoveryTest = SimSensorTest;

namespace {

// Waits until the simulated sensor has recorded a line that starts with `start`: a reader
// thread has reached its hang. Bounded, so that a read that never hangs fails the test
// instead of stalling the suite.
bool WaitForRecord(SimDevicePlatform& sim, const char* start) {
  // Real time is used here, not the virtual clock, because the wait is for another real thread to
  // make progress.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (sim.RecordsStartingWith(start).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST_F(DeviceDiscoveryTest, OpensTheControlHandleAndBothPipes) {
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_NE(DeviceHandle, 0u);
  EXPECT_NE(ReadPipeHandle, kInvalidPlatformHandle);
  EXPECT_NE(WritePipeHandle, kInvalidPlatformHandle);
  std::string path = SimDevicePlatform::kDevicePath;
  // The first open stays as the control handle. Each pipe then takes two: a probe of the interface
  // that yields its path, and the pipe itself, opened by that path with its suffix. That makes 1 +
  // 2 + 2 = 5 opens.
  EXPECT_EQ(sim.RecordsStartingWith("open"),
            (std::vector<std::string>{"open " + path + " ok", "open " + path + " ok", "open " + path + "\\PIPE00 ok",
                                      "open " + path + " ok", "open " + path + "\\PIPE01 ok"}));
  EXPECT_EQ(std::string(DevicePath), path + "\\PIPE01");
  EXPECT_TRUE(Seen().messages.empty());
}

TEST_F(DeviceDiscoveryTest, ReopeningClosesFirstAndClosingTwiceDoesNothing) {
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  // Clearing the records here leaves only the closes made by the second open to be counted.
  sim.ClearRecords();
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(sim.RecordsStartingWith("close").size(), 3u + 2u) << "three handles, then the two probe opens";
  EXPECT_EQ(CloseSensorDevice(), 1);
  EXPECT_EQ(DeviceHandle, 0u);
  EXPECT_EQ(ReadPipeHandle, 0u);
  // The return value tells whether there was anything to close, so a repeated close gives 0 and
  // does no harm.
  EXPECT_EQ(CloseSensorDevice(), 0);
}

TEST_F(DeviceDiscoveryTest, NoSensorOrOneThatDoesNotOpenTellsNothing) {
  // The second script plugs the sensor back in before making it unopenable, since the first one
  // removed it. Both cases must end with the read handle at 0, not at the invalid value that a
  // failed pipe open leaves.
  for (const char* script : {"unplug", "plug\nfault not_openable"}) {
    sim.Script(script);
    EXPECT_EQ(OpenSensorDevice(1230), 0) << script;
    EXPECT_EQ(DeviceHandle, 0u);
    EXPECT_EQ(ReadPipeHandle, 0u);
    EXPECT_TRUE(Seen().messages.empty()) << script;
  }
}

TEST_F(DeviceDiscoveryTest, PipesThatNeverOpenAreReportedOncePerLoss) {
  sim.Script("fault pipes_fail");
  // The open still succeeds when only the control handle could be had, so a result of 1 does not
  // promise usable pipes. Each of the two failed pipes gives one message.
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(ReadPipeHandle, kInvalidPlatformHandle);
  EXPECT_EQ(WritePipeHandle, kInvalidPlatformHandle);
  std::vector<std::pair<std::uint16_t, std::uint16_t>> twice = {{KIND_ERROR, MSG_DEVICE_OPEN_FAILED},
                                                               {KIND_ERROR, MSG_DEVICE_OPEN_FAILED}};
  EXPECT_EQ(Seen().messages, twice);
  std::uint8_t reply[6];
  EXPECT_EQ(PipeRequest('B', 0, 0, 6, reply), 0) << "requests over an invalid pipe fail";
  for (int recovery = 0; recovery < 5; ++recovery) ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(Seen().messages.size(), 2u) << "no new dialog at every recovery cycle";
  // A successful open in between arms the report again. The next loss adds one message for each
  // pipe, 2 + 2 = 4, whereas the five failed recoveries before it added none.
  sim.Script("clear pipes_fail");
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  sim.Script("fault pipes_fail");
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  EXPECT_EQ(Seen().messages.size(), 4u) << "a new loss is reported again";
}

TEST_F(DeviceDiscoveryTest, CancellingReachesABlockedReadOnAnotherThread) {
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  sim.Script("fault hang 1");
  // -2 stands for "not returned yet": ReadPipe gives -1 for a failed call and otherwise the bytes
  // moved, so neither can be mistaken for it.
  std::atomic<std::int32_t> result{-2};
  std::uint8_t buffer[2048];
  std::thread reader([&] { result = ReadPipe(sizeof buffer, buffer); });
  // The cancel must wait until the read is really blocked. Sent earlier, it could find nothing
  // pending, and the join below would never end.
  EXPECT_TRUE(WaitForRecord(sim, "read 2048 hangs"));
  EXPECT_EQ(result, -2);
  EXPECT_TRUE(CancelPendingDeviceIo());
  reader.join();
  EXPECT_EQ(result, 0) << "a cancelled read completes as a short one";
}

TEST_F(DeviceDiscoveryTest, AnUncancellableHangEndsWithTheUnplug) {
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  sim.Script("fault hang_nocancel");
  std::atomic<std::int32_t> result{-2};
  std::uint8_t buffer[64];
  std::thread reader([&] { result = ReadPipe(sizeof buffer, buffer); });
  EXPECT_TRUE(WaitForRecord(sim, "read 64 hangs"));
  // This cancel has no effect on the scripted hang, so the result stays at -2 and the transfer is
  // still counted as under way. Only the unplug ends the read, which then returns 0 like a
  // cancelled one.
  CancelPendingDeviceIo();
  EXPECT_EQ(result, -2);
  EXPECT_EQ(transport_state::PipeTransfersUnderWay, 1u) << "the stuck read is still on the device";
  sim.Script("unplug");
  reader.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(transport_state::PipeTransfersUnderWay, 0u);
  EXPECT_EQ(ReadPipe(sizeof buffer, buffer), -1) << "the handle is stale after the unplug";
}

// A cancel from another thread loads a handle and cancels on it; the poll thread's close
// must wait for it, or the cancel could reach a value closed meanwhile (and, on the real
// platform, handed to another open).
TEST_F(DeviceDiscoveryTest, CancelAndCloseAreSerialised) {
  HookedPlatform hooked(sim);
  SetDevicePlatform(&hooked);
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  std::atomic<bool> closed{false};
  std::vector<PlatformHandle> cancelledAfterClose;
  std::thread closer;
  // The hook runs after the handle has been loaded and before the platform cancels on it, which is
  // exactly the gap a close must not enter. The first cancel starts the closing thread; later ones
  // find it joinable and start no other.
  hooked.beforeCancel = [&](PlatformHandle handle) {
    if (!closer.joinable()) {
      closer = std::thread([&] {
        CloseSensorDevice();
        closed = true;
      });
      // Give the close every chance to slip in between the load and the cancel.
      for (int i = 0; i < 200 && !closed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (closed) cancelledAfterClose.push_back(handle);
  };
  CancelPendingDeviceIo();
  closer.join();
  // The simulator is put back before the local wrapper goes out of scope, because teardown still
  // closes handles through the current platform.
  SetDevicePlatform(&sim);
  EXPECT_TRUE(cancelledAfterClose.empty()) << "a cancel reached a handle that was already closed";
  EXPECT_EQ(DeviceHandle, 0u);
}

TEST_F(DeviceDiscoveryTest, TheSimulationCatchesOverlappingTransfers) {
  ASSERT_EQ(OpenSensorDevice(1230), 1);
  sim.Script("fault hang 1");
  std::uint8_t first[64], second[64];
  std::thread reader([&] { ReadPipe(sizeof first, first); });
  EXPECT_TRUE(WaitForRecord(sim, "read 64 hangs"));
  // The second read is refused with -1 while the first is pending, and the simulator counts one
  // violation.
  EXPECT_EQ(ReadPipe(sizeof second, second), -1);
  EXPECT_EQ(sim.OverlapViolations(), 1);
  CancelPendingDeviceIo();
  reader.join();
  // Teardown compares this number with the simulator's count, so a deliberate overlap has to be
  // declared here.
  expectedOverlaps = 1;
}

class RequestTransportTest : public SimSensorTest {
 protected:
  void SetUp() override {
    // The base set-up has to come first, because the download needs the simulator in place.
    // Clearing the records afterwards lets each test see only its own traffic.
    SimSensorTest::SetUp();
    StartSensorFirmware();
    sim.ClearRecords();
  }
};

TEST_F(RequestTransportTest, StatusRequestIsOnePacketAPauseAndOneRead) {
  clock.Advance(2000);
  std::uint32_t before = clock.Now();
  std::uint8_t reply[6] = {};
  ASSERT_EQ(PipeRequest('B', 0, 0, 6, reply), 1);
  // The pause between write and read passes in virtual time, so exactly 50 ms can be expected
  // without any real waiting.
  EXPECT_EQ(clock.Now() - before, 50u);
  ASSERT_EQ(sim.RecordsStartingWith("write").size(), 1u);
  // Only the first eight packet bytes are compared: 42 42 is 'B' twice, then zero value and index,
  // then the length 6. The request composer does not set the bytes behind them.
  EXPECT_EQ(sim.RecordsStartingWith("write")[0].substr(0, 25), "write 16 4242000000000600");
  // The read asks for the full 64 bytes although the caller wants 6; this is how the words further
  // back in the reply arrive with a plain status request.
  EXPECT_EQ(sim.RecordsStartingWith("read"), (std::vector<std::string>{"read 64 -> 64"}));
  EXPECT_EQ(reply[0] & 0x10, 0x10);
  EXPECT_EQ(SensorFirmwareVersion, 0x0123) << "words 50-62 kept from a 6-byte request";
  EXPECT_EQ(VO, 0x56);
  EXPECT_EQ(WF, 0x57);
}

TEST_F(RequestTransportTest, RepliesThatFailTheValidityTest) {
  struct Case {
    const char* fault;
    // Silence and an echo of the request are refused, while short or garbled data is accepted,
    // because only the first two bytes are tested. A caller must therefore check the contents
    // itself.
    int result;
  } cases[] = {{"silence", 0}, {"echo", 0}, {"short", 1}, {"garbage", 1}};
  for (const Case& c : cases) {
    sim.Script(std::string("fault ") + c.fault + " 1");
    std::uint8_t reply[6];
    std::memset(reply, 0xAA, sizeof reply);
    EXPECT_EQ(PipeRequest('B', 0, 0, 6, reply), c.result) << c.fault;
    if (!c.result) EXPECT_EQ(reply[0], 0xAA) << c.fault << ": the buffer stays unchanged";
    // The busy flag has to be free after failures as well, or one bad reply would block all later
    // requests.
    EXPECT_EQ(UsbBusy, 0) << c.fault;
  }
}

TEST_F(RequestTransportTest, ShortReplyLeavesNoOldBytesBehindIt) {
  std::uint8_t reply[14];
  ASSERT_EQ(PipeRequest('A', 0, 0, 14, reply), 1);
  // This makes sure the first reply really left something other than zeros in bytes 8 to 13;
  // otherwise the comparison with zeros further down would prove nothing.
  ASSERT_NE(std::vector<std::uint8_t>(reply + 8, reply + 14), std::vector<std::uint8_t>(6, 0));
  ASSERT_EQ(PipeRequest('B', 0, 0, 6, reply), 1);
  ASSERT_EQ(SensorFirmwareVersion, 0x0123);
  // The fault lasts for two replies, one for the 'A' request and one for the 'B' request that
  // follows it.
  sim.Script("fault short 2");
  std::uint8_t second[14];
  ASSERT_EQ(PipeRequest('A', 0, 0, 14, second), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(second + 8, second + 14), std::vector<std::uint8_t>(6, 0))
      << "bytes 8-13 must not hold the previous reply";
  ASSERT_EQ(PipeRequest('B', 0, 0, 6, second), 1);
  EXPECT_EQ(SensorFirmwareVersion, 0) << "the previous reply's words 50-62 must not pass as new";
  EXPECT_EQ(VO, 0);
}

TEST_F(RequestTransportTest, BusyFlagRefusesASecondRequestWithTheBox) {
  // Setting the flag by hand plays the part of a request under way. All four entry points must
  // refuse, each with its own box, without touching the device or the flag.
  UsbBusy = 1;
  std::uint8_t reply[6];
  EXPECT_EQ(PipeRequest('B', 0, 0, 6, reply), 0);
  EXPECT_EQ(PipeCommand('F', 0, 0, 0, nullptr), 0);
  EXPECT_EQ(VendorRequestOut('C', 0, 0, 0, nullptr), 0);
  EXPECT_EQ(ReadRevision(4, reply), 0u);
  EXPECT_EQ(UsbBusy, 1) << "the holder's flag is left alone";
  ASSERT_EQ(Seen().boxes.size(), 4u);
  EXPECT_EQ(Seen().boxes[0], std::make_pair(std::string("V000 USB BUSY!!!!!!!!"), std::string("ATTENTION!!!!!")));
  EXPECT_TRUE(sim.RecordsStartingWith("write").empty());
  EXPECT_TRUE(sim.RecordsStartingWith("vendor").empty());
}

TEST_F(RequestTransportTest, BusyFlagIsOneAtomicTestAndSet) {
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  // 8 threads with 200 attempts each make 1600. Every attempt is either sent or answered with a
  // box, so the two counts must add up to that number. With a separate test and set, two threads
  // could both see the flag free and their transfers would overlap.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) sent += PipeCommand('D', 50, 0, 0, nullptr);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::size_t(sent) + Seen().boxes.size(), 1600u);
  EXPECT_EQ(sim.RecordsStartingWith("write").size(), std::size_t(sent));
  EXPECT_EQ(sim.OverlapViolations(), 0);
}

// The watchdog frees the flag of a hung request and sends its own vendor request; the hung
// request, cancelled, returns while that one runs. Its return must not free the flag the
// vendor request now holds, or a third request would share the device with it.
TEST_F(RequestTransportTest, OnlyTheHolderReleasesTheBusyFlag) {
  HookedPlatform hooked(sim);
  SetDevicePlatform(&hooked);
  sim.Script("fault hang 1");
  std::atomic<int> hungResult{-1};
  std::thread poll([&] {
    std::uint8_t reply[6];
    hungResult = PipeRequest('B', 0, 0, 6, reply);
  });
  EXPECT_TRUE(WaitForRecord(sim, "read 64 hangs"));
  int thirdResult = -1;
  std::uint32_t flagDuringVendor = 0;
  bool interleaved = false;
  // This runs inside the vendor request, when it already holds the flag. It cancels the hung read,
  // waits for that request to return, and then looks at the flag and tries a third request. The
  // guard lets it act only once, since later control calls would come here too.
  hooked.beforeControl = [&](std::uint32_t) {
    if (interleaved) return;
    interleaved = true;
    CancelPendingDeviceIo();
    poll.join();  // the cancelled request has returned
    flagDuringVendor = UsbBusy;
    thirdResult = PipeCommand('F', 0, 0, 0, nullptr);
  };
  // From here on the hung request no longer owns the flag, although it has not returned. On its
  // way out it must notice that, because simply storing 0 would release the vendor request's hold.
  UsbBusy = 0;  // the watchdog's release
  std::uint8_t status[6];
  VendorRequestIn('B', 0, 0, 6, status);
  SetDevicePlatform(&sim);
  EXPECT_EQ(hungResult, 0);
  EXPECT_NE(flagDuringVendor, 0u) << "the cancelled request freed the vendor request's flag";
  EXPECT_EQ(thirdResult, 0) << "a third request ran beside the vendor request";
  EXPECT_EQ(UsbBusy, 0u) << "the vendor request releases its own flag";
}

TEST_F(RequestTransportTest, LengthsBeyondThePacketAreRefused) {
  std::uint8_t big[80] = {};
  // A reply holds at most 64 bytes, and a command packet of 16 has room for 8 data bytes after its
  // header. 65 and 9 are each one too many, while exactly 64 is accepted below.
  EXPECT_EQ(PipeRequest('L', 0, 0, 65, big), 0);
  EXPECT_EQ(PipeCommand('D', 0, 0, 9, big), 0);
  EXPECT_TRUE(sim.RecordsStartingWith("write").empty());
  EXPECT_EQ(UsbBusy, 0);
  EXPECT_EQ(PipeRequest('L', 0, 0, 64, big), 1);
}

TEST_F(RequestTransportTest, TransferCommandsSendFourZeroDataBytes) {
  const std::uint8_t ones[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // This fills the whole data area, so that the next two commands show which bytes they really
  // write. Each sets length 4 and clears bytes 8 to 11, while 05 06 07 08 from this command remain
  // in bytes 12 to 15: the packet buffer is kept from one command to the next.
  ASSERT_EQ(PipeCommand('D', 50, 0, 8, ones), 1);
  ASSERT_EQ(SendTransferCommand('H'), 1);
  ASSERT_EQ(SendTransferCommand('I'), 1);
  EXPECT_EQ(sim.RecordsStartingWith("write"),
            (std::vector<std::string>{"write 16 00443200000008000102030405060708", "write 16 00480000000004000000000005060708",
                                      "write 16 00490000000004000000000005060708"}));
}

TEST_F(RequestTransportTest, VendorRequestsAndTheDriversTimeOut) {
  clock.Advance(2000);
  std::uint8_t status[6] = {};
  ASSERT_EQ(VendorRequestIn('B', 0, 0, 6, status), 1);
  EXPECT_EQ(status[0] & 0x10, 0x10);
  EXPECT_EQ(VendorRequestOut('C', 0, 0, 0, nullptr), 1);
  EXPECT_EQ(sim.RecordsStartingWith("vendor"), (std::vector<std::string>{"vendor 42 in 0 0 6", "vendor 43 out 0 0 0 "}));
  sim.Script("fault vendor_timeout 1");
  // The nines show that a timed-out request does not write to the caller's buffer. The virtual
  // clock must have moved by exactly the driver's time limit, and the flag must be free again.
  std::uint8_t untouched[6] = {9, 9, 9, 9, 9, 9};
  std::uint32_t before = clock.Now();
  EXPECT_EQ(VendorRequestIn('B', 0, 0, 6, untouched), 0);
  EXPECT_EQ(clock.Now() - before, VENDOR_REQUEST_TIMEOUT_MS);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(sim.RecordsStartingWith("vendor timed out").size(), 1u);
  EXPECT_EQ(UsbBusy, 0);
}

TEST_F(RequestTransportTest, DriverControlTypes) {
  // The "none" type reports success and sends no reset.
  EXPECT_EQ(DriverControl(kControlNone, 0, 0, 0, nullptr), 1);
  EXPECT_TRUE(sim.RecordsStartingWith("reset").empty());
  EXPECT_EQ(DriverControl(kControlResetPipe, 0, 0, 0, nullptr), 1);
  EXPECT_EQ(sim.RecordsStartingWith("reset pipe"), (std::vector<std::string>{"reset pipe"}));
  std::uint8_t port[5] = {};
  EXPECT_EQ(DriverControl(kControlPortStatus, 0, 0, 0, port), 1);
  EXPECT_EQ(GetLe32(port), USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
  EXPECT_EQ(DriverControl(kControlPortCycle, 0, 0, 0, nullptr), 1);
  // The status query is recorded as port 0 and the cycle as port 1. After the cycle the device has
  // to be opened again before requests can work.
  EXPECT_EQ(sim.RecordsStartingWith("port"), (std::vector<std::string>{"port 0", "port 1"}));
  std::uint8_t reply[6];
  EXPECT_EQ(PipeRequest('B', 0, 0, 6, reply), 0) << "the port cycle leaves the old handles stale";
}

TEST_F(RequestTransportTest, FamilyChoosesResetAndRevisionCodes) {
  struct Case {
    std::uint16_t family;
    const char* revision;
    std::size_t resets;
  } cases[] = {{1, "read revision", 1}, {2, "get revision", 0}, {3, "get revision", 0}};
  for (const Case& c : cases) {
    OsFamily = c.family;
    sim.ClearRecords();
    EXPECT_EQ(ResetSensorDevice(), 1);
    EXPECT_EQ(sim.RecordsStartingWith("reset device").size(), c.resets) << c.family;
    std::uint8_t revision[4] = {};
    EXPECT_EQ(ReadRevision(4, revision), 4u);
    EXPECT_EQ(sim.RecordsStartingWith(c.revision).size(), 1u) << c.family;
    EXPECT_EQ(std::vector<std::uint8_t>(revision, revision + 4), (std::vector<std::uint8_t>{0x23, 0x01, 0x40, 0x01}));
  }
}

TEST_F(RequestTransportTest, TransfersOverTheDriversLimitFail) {
  std::vector<std::uint8_t> big(MAX_BULK_TRANSFER + 1);
  EXPECT_EQ(ReadPipe(std::uint32_t(big.size()), big.data()), -1);
  // At exactly the limit the call goes through. The 0 means that no bytes were waiting, unlike the
  // -1 for one byte more, which is a failed call.
  EXPECT_EQ(ReadPipe(MAX_BULK_TRANSFER, big.data()), 0);
}
