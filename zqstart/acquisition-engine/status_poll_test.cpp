// The status poll, the bring-up and shut-down and the watchdog over a scripted sensor on a
// virtual clock.
#include <gtest/gtest.h>

#include <algorithm>

#include "zqstart/acquisition-engine/engine_fake_port.h"
#include "zqstart/device-access/sensor_state.h"

using namespace bringup_state;
using namespace poll_state;
using namespace watchdog_state;

namespace {

// Runs the poll loop, the bring-up and the shut-down against a `FakePort`: a test scripts
// `port.sensor` and the clock, then checks the recorded `port.calls` and the engine's global
// state. That state outlives a test, so `SetUp` resets it before each one. A typical test calls
// `PowerUp`, then `RunFor`, and changes the sensor between runs or from `port.onTime` while
// virtual time passes. Clearing `port.calls` in between limits the later counts to what follows.
class Engine : public ::testing::Test {
 protected:
  FakePort port;

  void SetUp() override { ResetEngineState(); }

  // Puts Enable 1 as a thread other than the poll would, the case in which a bring-up has to stop
  // polling first.
  void PowerUp() {
    port.onPollThread = false;
    ApplyEnable(port, 1);
  }
  void ShutDown() {
    port.onPollThread = false;
    ApplyEnable(port, 0);
  }
  // Runs the poll thread's loop for `ms` of virtual time.
  void RunFor(uint32_t ms) {
    port.onPollThread = true;
    // The end is an absolute tick count: with the clock at 5000, `RunFor(2000)` ends the loop at
    // 7000.
    port.runUntil = port.clock + ms;
    WorkerState = 1;
    RunStatusPoll(port);
    // Whatever value the ended loop leaves, the next step of the test has to find the workers
    // marked as running.
    WorkerState = 1;
    port.runUntil = 0;
    port.onPollThread = false;
  }
  std::vector<std::string> Icons() const {
    std::vector<std::string> icons;
    for (const auto& call : port.Matching("icon ")) {
      // Only neighbouring repeats are dropped, so 229, 229, 225, 229 becomes 229, 225, 229 and a
      // blinking icon still shows as an alternation.
      if (icons.empty() || icons.back() != call) icons.push_back(call);
    }
    return icons;
  }
  int Messages(const std::string& code) const { return port.Count("message " + code); }
};

using Calls = std::vector<std::string>;

TEST_F(Engine, PowerUpReachesStandByWithTheIconSequence) {
  port.sensor.status = 0x0000;  // IDLE, not present
  PowerUp();
  // Each entry is the tray message, then the icon: 0 adds the tray icon once, and the later steps
  // only modify it with 1.
  EXPECT_EQ(Icons(), (Calls{"icon 0 227", "icon 1 229", "icon 1 235", "icon 1 225"}));
  EXPECT_EQ(Enable, 1);
  EXPECT_EQ(PollEnable, 1);
  EXPECT_EQ(WorkerState, 1);
  EXPECT_EQ(port.Count("F 0"), 1) << "idle mode off after the download";

  port.calls.clear();
  // The bring-up has already used up virtual time, so the script below counts from here and not
  // from zero.
  const uint32_t start = port.clock;
  port.onTime = [&](uint32_t now) {
    const uint32_t t = now - start;
    if (t < 1000) port.sensor.status = 0x0000;            // IDLE
    else if (t < 2000) port.sensor.status = 0x0111;       // WARMUP, PS TS
    else if (t < 3000) port.sensor.status = 0x0515;       // INTEGRATE with TI: busy
    else port.sensor.status = 0x0514;                     // STAND BY, PS TS TI
  };
  // Three stages of 1,000 ms each leave 3,000 ms of stand-by, in which the blink and the first
  // stand-by commands must appear.
  RunFor(6000);
  const Calls icons = Icons();
  // Stops the test here when there are fewer icons, as the indexing below would read past the end.
  ASSERT_GE(icons.size(), 4u);
  EXPECT_EQ(icons[0], "icon 1 229");
  EXPECT_EQ(icons[1], "icon 1 233");
  EXPECT_EQ(icons[2], "icon 1 225");
  EXPECT_EQ(icons[3], "icon 1 232") << "the stand-by icon blinks";
  EXPECT_EQ(Messages("2 500"), 1) << "not ready is told once";
  EXPECT_GE(port.Count("A"), 1);
  EXPECT_GE(port.Count("D 50"), 1);
  EXPECT_EQ(port.Count("E 1"), 1) << "resolution goes out in the first stand-by cycle";
  EXPECT_EQ(port.statusWord, 0x0514);
}

TEST_F(Engine, AbsentSensorIsToldOnceAndPluggingItInBringsItUp) {
  port.sensor.attached = false;
  // The census is the number of sensors listed on the ports. With 0 the loss is told as 2 300; a
  // sensor that is listed but does not open is told as 1 101 instead.
  port.sensor.census = 0;
  PowerUp();
  EXPECT_EQ(Icons(), (Calls{"icon 0 227", "icon 1 227"}));
  EXPECT_EQ(PollEnable, 1) << "the poll takes over";
  RunFor(10000);
  EXPECT_EQ(Messages("2 300"), 1);
  EXPECT_EQ(DeviceLost, 1);
  EXPECT_EQ(port.statusWord, 0xFFFF);
  EXPECT_EQ(port.Count("download fw"), 0);

  port.sensor.attached = true;
  port.sensor.census = 1;
  RunFor(3000);
  EXPECT_EQ(port.Count("download fw"), 1) << "the bring-up runs once";
  EXPECT_EQ(DeviceLost, 0);
  EXPECT_EQ(port.statusWord, 0x0514);
  EXPECT_EQ(Messages("2 300"), 1);
  EXPECT_EQ(Enable, 1);
}

TEST_F(Engine, SensorLostForAMinuteGivesOneMessageAndOneBringUp) {
  PowerUp();
  RunFor(2000);
  port.calls.clear();
  port.sensor.attached = false;
  port.sensor.census = 0;
  RunFor(60000);
  EXPECT_EQ(Messages("2 300"), 1);
  EXPECT_EQ(port.statusWord, 0xFFFF);
  EXPECT_EQ(port.batteryWord, 0xFFFF);
  // A whole minute of failing polls counts as one failure, which goes with the single message.
  EXPECT_EQ(PollFailCount, 1u);
  // The census stays 0 here, so the return of the sensor has to be noticed by opening it and not
  // by counting the ports.
  port.sensor.attached = true;
  RunFor(5000);
  EXPECT_EQ(port.Count("download fw"), 1);
  EXPECT_EQ(Messages("4 0") >= 1, true) << "the message is cleared after the reopen";
  EXPECT_EQ(port.statusWord, 0x0514);
}

// `restarts` is the expected number of device node restarts in the whole loss: one on the NT
// family, none on Windows 98.
struct NotOpenableCase {
  const char* name;
  OsVersion os;
  int restarts;
};

// `Engine` already derives from `::testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class NotOpenable : public Engine, public ::testing::WithParamInterface<NotOpenableCase> {};

TEST_P(NotOpenable, PresentButNotOpenableIsToldOnce) {
  port.os = GetParam().os;
  PowerUp();
  RunFor(2000);
  port.calls.clear();
  port.sensor.attached = false;  // listed on the ports (census 1) but does not open
  RunFor(20000);
  EXPECT_EQ(Messages("1 101"), 1);
  EXPECT_EQ(Messages("2 300"), 0);
  EXPECT_EQ(port.Count("restart node"), GetParam().restarts);
  // The ports are counted once per loss, not at each of the failing cycles in these 20 seconds.
  EXPECT_EQ(port.Count("census"), 1);
}

INSTANTIATE_TEST_SUITE_P(Systems, NotOpenable,
                         ::testing::Values(NotOpenableCase{"NT", {true, 6, 1, 0, 0}, 1},
                                           NotOpenableCase{"Windows98", {false, 4, 10, 4, 10}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows the failure count: 1 after the power-up, the message at 5, then 1000, a value at which
// further failures stay silent. A good download sets it to 4, so the very next failure is the
// fifth again and is told at once.
TEST_F(Engine, FirmwareFailingRepeatedlyIsToldOnTheFifthFailureOnly) {
  port.sensor.firmwareLoads = false;
  PowerUp();
  EXPECT_EQ(FwFailed, 1);
  EXPECT_EQ(FwFailCount, 1);
  // With at least 5,000 ms per cycle, 60,000 ms hold at most about twelve bring-ups, well past the
  // fifth failure.
  RunFor(60000);  // every cycle repeats the bring-up, with its 5 s wait
  EXPECT_GE(port.Count("cycle port"), 6);
  EXPECT_EQ(Messages("1 103"), 1);
  EXPECT_EQ(FwFailCount, 1000);
  port.sensor.firmwareLoads = true;
  RunFor(3000);
  EXPECT_EQ(FwFailed, 0);
  EXPECT_EQ(FwFailCount, 4);
  port.sensor.firmwareLoads = false;
  ApplyEnable(port, 2);
  EXPECT_EQ(Messages("1 103"), 2) << "one failure after a good download is told again";
}

// `downloads` counts the first attempt too, so 2 means one retry and 1 means none.
struct RetryCase {
  const char* name;
  OsVersion os;
  unsigned census;
  int downloads;
};

class DownloadRetries : public Engine, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(DownloadRetries, FailedDownloadIsRetriedAsTheSystemAllows) {
  port.os = GetParam().os;
  port.sensor.census = GetParam().census;
  port.sensor.firmwareLoads = false;
  PowerUp();
  EXPECT_EQ(port.Count("download fw"), GetParam().downloads);
}

// On the NT family the retry depends on the census: 1 gives two downloads, 0 gives one. Windows Me
// gets no retry even with a sensor listed, unlike Windows 98.
INSTANTIATE_TEST_SUITE_P(
    Systems, DownloadRetries,
    ::testing::Values(RetryCase{"NTWithSensorOnThePorts", {true, 5, 0, 0, 0}, 1, 2},
                      RetryCase{"NTWithoutSensor", {true, 5, 0, 0, 0}, 0, 1},
                      RetryCase{"Windows98", {false, 4, 10, 4, 10}, 1, 2},
                      RetryCase{"WindowsMe", {false, 4, 90, 4, 90}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Family 2 is NT from 5.0 on, 1 is Windows 98, 3 is Windows Me and 0 is refused. The 3.95 case
// shows that a high minor number does not make up for a major number below 4.
TEST(OsFamily, SupportedSystemsOnly) {
  struct Case {
    OsVersion os;
    uint16_t family;
  } cases[] = {
      {{true, 5, 0, 0, 0}, 2},   {{true, 6, 1, 0, 0}, 2},    {{true, 4, 0, 0, 0}, 0},
      {{false, 4, 10, 4, 10}, 1}, {{false, 4, 90, 4, 90}, 3}, {{false, 4, 0, 4, 0}, 0},
      {{false, 3, 95, 3, 95}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(OsFamilyFromVersion(c.os), c.family) << c.os.major << "." << c.os.minor;
}

TEST_F(Engine, UnsupportedSystemIsRefusedWithoutTouchingTheSensor) {
  port.os = {true, 4, 0, 0, 0};
  PowerUp();
  EXPECT_EQ(Messages("1 100"), 1);
  EXPECT_EQ(Enable, 0);
  EXPECT_EQ(port.Count("open"), 0);
  EXPECT_EQ(WorkerState, 0);
}

TEST_F(Engine, LowBatteryWaitsItsIntervalAndIsToldOncePerPeriod) {
  port.clock = 1000;
  PowerUp();
  port.sensor.batteryOp = 4;
  RunFor(200000);  // tick count still below 300,000 ms
  EXPECT_EQ(Messages("2 400"), 0);
  RunFor(3600000);  // an hour
  // An hour holds twelve intervals of 300,000 ms, yet a battery that stays low is told only once.
  EXPECT_EQ(Messages("2 400"), 1);
  const auto icons = Icons();
  EXPECT_NE(std::find(icons.begin(), icons.end(), "icon 1 228"), icons.end());
  EXPECT_NE(std::find(icons.begin(), icons.end(), "icon 1 230"), icons.end());
  port.sensor.batteryOp = 0;
  // Two seconds of a good battery end the low period, so the next entry may be told again, but
  // only once the interval has run out.
  RunFor(2000);
  port.sensor.batteryOp = 4;
  RunFor(2000);
  EXPECT_EQ(Messages("2 400"), 1) << "not again within 300,000 ms of the last check";
  RunFor(300000);
  EXPECT_EQ(Messages("2 400"), 2);
}

// Unlike the low battery, this state has no interval: two entries only 1,000 ms apart give two
// messages, while 3,000 ms within one entry give one.
TEST_F(Engine, BatteryOffIsToldAtEachEntry) {
  PowerUp();
  for (int entry = 0; entry < 2; ++entry) {
    port.sensor.batteryOp = 6;
    RunFor(3000);
    port.sensor.batteryOp = 0;
    RunFor(1000);
  }
  EXPECT_EQ(Messages("2 401"), 2);
  port.sensor.batteryOp = 6;
  RunFor(1000);
  EXPECT_EQ(port.Matching("icon").back(), "icon 1 226") << "battery fault icon";
}

TEST_F(Engine, KeepAliveGoesOutEveryTwoSecondsInBatteryStateTwo) {
  PowerUp();
  port.sensor.batteryOp = 2;
  port.calls.clear();
  RunFor(10000);
  const int wakes = port.Count("C");
  // 10,000 ms at one wake per 2,000 ms give at most 5; the lower bound leaves room for cycles that
  // do not fall exactly on the interval.
  EXPECT_GE(wakes, 3);
  EXPECT_LE(wakes, 5) << "not at every cycle";
}

TEST_F(Engine, KeepAliveRightAfterARecoveryGoesOutAtOnce) {
  PowerUp();
  RunFor(1000);
  port.sensor.batteryOp = 2;
  RunFor(1000);
  port.calls.clear();
  port.sensor.answers = false;
  // The sensor answers again as soon as the recovery has downloaded the firmware, so the recovery
  // succeeds and normal cycles follow.
  port.onTime = [&](uint32_t) {
    if (port.Count("download fw")) port.sensor.answers = true;
  };
  RunFor(2000);
  const auto& calls = port.calls;
  const auto download = std::find(calls.begin(), calls.end(), "download fw");
  ASSERT_NE(download, calls.end());
  const auto idleOff = std::find(download, calls.end(), "F 0");
  ASSERT_NE(idleOff, calls.end());
  // The first cycle after the recovery sends it, without waiting 2,000 ms.
  const auto firstIcon = std::find(idleOff, calls.end(), "icon 1 226");
  ASSERT_NE(firstIcon, calls.end()) << ::testing::PrintToString(calls);
  // `find` returns `firstIcon` when there is no "C" in the range, so inequality means that the
  // wake went out between the idle-mode command and the first icon.
  EXPECT_NE(std::find(idleOff, firstIcon, "C"), firstIcon);
}

// The two requests differ while they cannot be served: the resolution stays pending until
// stand-by, whereas the grab without X-ray is cleared unsent.
TEST_F(Engine, ResolutionWaitsForStandByAndNoXRayGrabIsDroppedWhileNotPresent) {
  PowerUp();
  port.sensor.status = 0x0515;  // INTEGRATE
  RunFor(1000);
  port.calls.clear();
  ResolutionRequest = 1;
  RunFor(2000);
  EXPECT_EQ(port.Count("E 1"), 0);
  port.sensor.status = 0x0514;
  RunFor(400);
  EXPECT_EQ(port.Count("E 1"), 1);

  port.sensor.status = 0x0000;
  // Lets the poll read the new status before the request is raised; otherwise the request could be
  // judged by the old stand-by status.
  RunFor(400);
  NoXRayGrabRequest = 1;
  RunFor(1000);
  EXPECT_EQ(port.Count("J"), 0);
  EXPECT_EQ(NoXRayGrabRequest, 0);
}

TEST_F(Engine, RequestRaisedDuringACycleStaysForTheNext) {
  PowerUp();
  RunFor(1000);
  port.calls.clear();
  // Raised while the command of the same request is being sent.
  IdleModeRequest = 1;
  bool raised = false;
  // Puts the new request as soon as "F 1" is in the call list, while the cycle that sent it may
  // still be running. A poll that cleared the request unconditionally after sending would wipe out
  // the 2, and "F 0" would never go out.
  port.onTime = [&](uint32_t) {
    if (!raised && port.Count("F 1") == 1) {
      IdleModeRequest = 2;
      raised = true;
    }
  };
  RunFor(1000);
  EXPECT_EQ(port.Count("F 1"), 1);
  EXPECT_EQ(port.Count("F 0"), 1);
  EXPECT_EQ(IdleModeRequest, 0);
}

TEST_F(Engine, SensorMapIsReadInPiecesAndLoggedByteExact) {
  PowerUp();
  port.lockDisable = 0x2;
  RunFor(400);
  SensorMapOffset = 0;
  SensorMapRequest = 2;
  port.calls.clear();
  port.mapLog.clear();
  // Eight cycles of reading, the ninth closes the map.
  for (int cycle = 0; cycle < 9; ++cycle) PollSensor(port);
  EXPECT_EQ(port.Matching("L ").size(), 16u);
  EXPECT_EQ(SensorMapRequest, 0);
  EXPECT_EQ(std::count(port.mapLog.begin(), port.mapLog.end(), '\n'), 252);
  const std::string head = "; Sens.Map. Sensore fam= 5 risx = 1036  risy = 1100 black = 36,0 \n";
  EXPECT_EQ(port.mapLog.compare(0, head.size(), head), 0) << port.mapLog.substr(0, 80);
  // The offset is in bytes: 396 lies 12 bytes into the piece that starts at 384, which the fourth
  // cycle reads.
  const uint16_t word396 = port.MapWord(396);
  EXPECT_NE(port.mapLog.find("; Temperature 8 WORD\n" + std::to_string(word396) + "\n"), std::string::npos);
  EXPECT_NE(port.mapLog.find("; PixelOut 241 WORD \n"), std::string::npos);
  PollSensor(port);
  EXPECT_EQ(port.Matching("L ").size(), 16u) << "no further piece";
}

TEST_F(Engine, StatusLogHasOneLinePerChangeAndMarksALostSensor) {
  port.lockDisable = 0x10;
  PowerUp();
  port.clock = 5000;
  port.onTime = [&](uint32_t now) {
    if (now >= 6000) {
      port.sensor.answers = false;
      port.sensor.attached = false;
      port.sensor.census = 0;
    }
  };
  RunFor(2000);
  char expected[200];
  // The line ends are compared byte for byte, with the line feed before the carriage return.
  std::snprintf(expected, sizeof expected, "--------------------- (T = %d ) \n\r", 5000);
  EXPECT_EQ(port.statusLog.compare(0, std::string(expected).size(), expected), 0) << port.statusLog;
  EXPECT_NE(port.statusLog.find("S = 0514 B= 1900 (T = 5"), std::string::npos);
  EXPECT_NE(port.statusLog.find("S = ffff B= ffff (T = "), std::string::npos);
  EXPECT_NE(port.statusLog.find(" ) * \n\r"), std::string::npos);
  // Each status line holds one capital S and the header none, so 2 means one line for the working
  // sensor and one for its loss, however many cycles ran.
  EXPECT_EQ(std::count(port.statusLog.begin(), port.statusLog.end(), 'S'), 2) << port.statusLog;
}

// An image is read only with a usable identity of the sensor present now: a sensor whose
// identity cannot be used (from the first bring-up, or after a replug from a healthy one) is
// told once, reads as not ready, gets no transfer, and is asked again every two seconds in
// stand-by until it names an identity that can be used.
TEST_F(Engine, ImageIsReadOnlyWithAUsableIdentityOfTheSensorPresentNow) {
  struct Case {
    const char* name;
    bool replug;  // a healthy sensor first, then this one after a replug
    bool usable;
  };
  const Case cases[] = {
      {"usable identity from the start", false, true},
      {"refused identity from the start", false, false},
      {"usable identity after a replug", true, true},
      {"refused identity after a replug", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngineState();
    port = FakePort();
    port.sensor.fitsModel = c.replug || c.usable;
    PowerUp();
    RunFor(1000);
    if (c.replug) {
      port.sensor.fitsModel = c.usable;
      port.sensor.answers = false;
      RunFor(300);
      port.sensor.answers = true;
      RunFor(1000);
      EXPECT_GE(port.Count("forget identity"), 2) << "the recovery's bring-up forgets the sensor before";
    }
    const int told = port.Count("message 1 101");
    port.calls.clear();
    port.sensor.status = 0x0D14;  // STAND BY with IP
    RunFor(10000);
    EXPECT_EQ(port.Count("transfer"), c.usable ? 1 : 0);
    EXPECT_EQ(told + port.Count("message 1 101"), c.usable ? 0 : 1);
    if (c.usable) continue;
    EXPECT_GE(port.Count("A"), 4);
    EXPECT_LE(port.Count("A"), 6);
    EXPECT_EQ(port.Count("icon 1 225") + port.Count("icon 1 232"), 0) << "no ready icon";
    EXPECT_GT(port.Count("icon 1 229"), 0);
    port.calls.clear();
    port.sensor.fitsModel = true;
    RunFor(2400);
    EXPECT_EQ(port.Count("transfer"), 1);
    EXPECT_GE(port.Count("message 4 0"), 1) << "the message clears once the sensor can be used";
    EXPECT_EQ(port.Count("message 1 101"), 0);
  }
}

// What clients read follows the sensor: an identification that failed is asked again while
// the sensor waits in stand-by, and stops once the sensor names a known model.
TEST_F(Engine, FailedIdentificationIsAskedAgainInStandBy) {
  struct Case {
    const char* name;
    uint16_t status;
    uint8_t family;
    int atLeast, atMost;  // 'A' requests in 10 s
  };
  const Case cases[] = {
      {"known model in stand-by: asked no more", 0x0514, 5, 0, 0},
      {"garbled identity in stand-by: every two seconds", 0x0514, kNoSensorFamily, 4, 6},
      {"garbled identity while integrating: waits for stand-by", 0x0515, kNoSensorFamily, 0, 0},
      {"garbled identity, sensor not ready: waits", 0x0404, kNoSensorFamily, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngineState();
    port.sensor.status = 0x0514;
    port.sensor.family = 5;
    PowerUp();
    RunFor(1000);
    port.sensor.status = c.status;
    port.sensor.family = c.family;
    IdentifyRequest = 1;
    RunFor(400);
    port.calls.clear();
    RunFor(10000);
    EXPECT_GE(port.Count("A"), c.atLeast);
    EXPECT_LE(port.Count("A"), c.atMost);
  }
}

// An exposure gets at most one transfer's attempts and one box: an image told lost is not
// read again, and the next exposure is read as usual. An image whose transfer was ended from
// outside is read by the thread that takes over, or, once it is gone, told lost once.
TEST_F(Engine, EachImageGetsOneTransferAndOneOutcome) {
  struct Case {
    const char* name;
    TransferEnd first;
    std::function<void(FakePort&)> after;  // what the sensor does after the first transfer
    int transfers, lostBoxes;
  };
  const auto nothing = [](FakePort&) {};
  const Case cases[] = {
      {"stored", TransferEnd::Done, nothing, 1, 0},
      {"told lost: not read again", TransferEnd::GivenUp, nothing, 1, 0},
      {"told lost, then a new exposure", TransferEnd::GivenUp,
       [](FakePort& p) {
         p.sensor.status = 0x0515;  // INTEGRATE, then the new image
         p.onTime = [&p, at = p.clock + 600](uint32_t now) {
           if (now < at) return;
           p.sensor.status = 0x0D14;
           p.onTime = nullptr;
         };
       },
       2, 0},
      {"told lost, then the image goes", TransferEnd::GivenUp, [](FakePort& p) { p.sensor.status = 0x0514; }, 1, 0},
      {"ended from outside, read again by the next thread", TransferEnd::Abandoned, nothing, 2, 0},
      {"ended from outside, then the sensor goes", TransferEnd::Abandoned,
       [](FakePort& p) { p.sensor.answers = false; }, 1, 1},
      {"ended from outside, then the image goes", TransferEnd::Abandoned,
       [](FakePort& p) { p.sensor.status = 0x0514; }, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngineState();
    port = FakePort();
    port.transferEnds = {c.first};
    PowerUp();
    RunFor(1000);
    port.calls.clear();
    port.sensor.status = 0x0D14;  // STAND BY with IP
    for (int cycle = 0; cycle < 4 && port.Count("transfer") == 0; ++cycle) PollSensor(port);
    ASSERT_EQ(port.Count("transfer"), 1);
    c.after(port);
    RunFor(5000);
    port.onTime = nullptr;
    EXPECT_EQ(port.Count("transfer"), c.transfers);
    EXPECT_EQ(port.Count("box V703 Error Transfering image.Image Lost"), c.lostBoxes);
  }
}

// Each image is read with the settings as they stand just before its transfer, read once:
// a change between two images reaches the second.
TEST_F(Engine, EachTransferTakesTheSettingsReadJustBeforeIt) {
  PowerUp();
  RunFor(1000);
  port.calls.clear();
  for (uint32_t lock : {0x0u, 0x4u}) {
    SCOPED_TRACE(lock);
    port.lockDisable = lock;
    port.sensor.status = 0x0D14;  // STAND BY with IP; the stored image clears IP
    const int before = port.Count("transfer");
    for (int cycle = 0; cycle < 4 && port.Count("transfer") == before; ++cycle) PollSensor(port);
    ASSERT_EQ(port.Count("transfer"), before + 1);
  }
  EXPECT_EQ(port.transferLocks, (std::vector<uint16_t>{0x0, 0x4}));
  const std::vector<std::string> reads = port.Matching("settings");
  EXPECT_EQ(reads.size(), 2u);
  for (size_t i = 1; i < port.calls.size(); ++i)
    if (port.calls[i] == "transfer") EXPECT_EQ(port.calls[i - 1], "settings");
}

// A thread abandoned in a read that no cancel ends still has that read on the device: the
// poll that took over leaves the device alone, and gives clients no status, until it returns.
TEST_F(Engine, PollLeavesTheDeviceAloneWhileAnAbandonedReadIsUnderWay) {
  PowerUp();
  RunFor(1000);
  const uint32_t polls = PollOkCount;
  port.sensor.pipeHeldElsewhere = true;
  port.calls.clear();
  RunFor(3000);
  EXPECT_EQ(PollOkCount, polls);
  EXPECT_EQ(StatusStale, 1);
  EXPECT_TRUE(port.calls.empty()) << port.calls.front();
  port.sensor.pipeHeldElsewhere = false;
  RunFor(1000);
  EXPECT_GT(PollOkCount, polls);
  EXPECT_EQ(StatusStale, 0);
}

// An acquisition asked for while the sensor is being recovered, or is not yet in stand-by,
// is not lost: it goes out once, when the sensor can take it.
TEST_F(Engine, NoXRayGrabWaitsForStandByAndOutlivesARecovery) {
  PowerUp();
  RunFor(1000);
  port.calls.clear();
  port.sensor.answers = false;  // a hang the watchdog ended: the request fails
  NoXRayGrabRequest = 1;
  RunFor(400);
  port.sensor.answers = true;
  port.sensor.status = 0x0000;  // the sensor starts anew after the reopen: not present yet
  RunFor(600);
  port.sensor.status = 0x0111;  // WARMUP
  RunFor(2000);
  EXPECT_EQ(port.Count("J"), 0) << "not before stand-by";
  EXPECT_GE(port.Count("open"), 1) << "the sensor was reopened";
  port.sensor.status = 0x0514;
  RunFor(1000);
  EXPECT_EQ(port.Count("J"), 1);
}

// While the poll hangs in a request, clients are given no status rather than the last
// stand-by word; the next reply shows the sensor again.
TEST_F(Engine, HangMarksTheStatusStaleUntilTheNextReply) {
  PowerUp();
  RunFor(1000);
  ASSERT_EQ(StatusStale, 0);
  WorkerState = 1;
  PollActive = 1;
  port.runUntil = port.clock + 7500;
  RunWatchdog(port);  // the poll stands still meanwhile
  port.runUntil = 0;
  EXPECT_EQ(StatusStale, 1);
  RunFor(400);
  EXPECT_EQ(StatusStale, 0);
}

TEST_F(Engine, DoseOverlayIsRemovedAtTheEndOfTheEighthCycleAfterIt) {
  PowerUp();
  int pauses = 0, removedAfterCycles = -1;
  port.onTime = [&](uint32_t) {
    // The overlay appears during the first cycle, as the transfer makes it.
    if (++pauses == 1) port.doseOverlay = true;
    // The removal is seen at the pause after the cycle that made it, hence the minus one. The
    // value -1 means not removed yet and keeps the first finding.
    if (removedAfterCycles < 0 && port.Count("remove overlay")) removedAfterCycles = pauses - 1;
  };
  RunFor(3000);
  // One check that switches polling on, the cycle that saw it made, then eight more.
  EXPECT_EQ(removedAfterCycles, 10);
  EXPECT_EQ(port.Count("remove overlay"), 1);
}

TEST_F(Engine, ShutDownRunsInItsOrder) {
  PowerUp();
  RunFor(600);
  port.calls.clear();
  ShutDown();
  // Polling stops before the idle-mode command and the close, so no poll uses the device
  // meanwhile, and the command has to go out while the device is still open. The worker threads
  // are stopped last.
  EXPECT_EQ(port.calls, (Calls{"language", "icon 1 229", "stop polling", "F 1", "close", "icon 2 0",
                               "free", "save", "stop threads"}));
  EXPECT_EQ(Enable, 0);
  EXPECT_EQ(StopRequest, 0);
  EXPECT_EQ(WorkerState, 2);
}

TEST_F(Engine, BringUpFromAnotherThreadStopsPollingFirst) {
  PowerUp();
  RunFor(600);
  port.calls.clear();
  ApplyEnable(port, 2);
  ASSERT_FALSE(port.calls.empty());
  EXPECT_EQ(port.calls[1], "stop polling");
  // Stopping is only for the time of the bring-up; polling must be on again afterwards.
  EXPECT_EQ(PollEnable, 1);
}

TEST_F(Engine, RecoveryThatCannotBringUpLeavesTheSensorToTheOtherThread) {
  PowerUp();
  RunFor(600);
  // Makes the recovery report that it did not run, as the service does when another thread holds
  // the right to change `Enable` or a shut-down is under way.
  port.recoveryBlocked = true;
  port.sensor.answers = false;
  port.calls.clear();
  RunFor(1000);
  EXPECT_EQ(port.Count("download fw"), 0);
  EXPECT_EQ(port.statusWord, 0xFFFF);
  EXPECT_EQ(IdentifyRequest, 0) << "no sensor was set up";
}

TEST_F(Engine, ImagesWaitingIsToldOncePerLossWhenEveryCycleRepeatsTheBringUp) {
  port.unreadImage = true;
  PowerUp();
  EXPECT_EQ(Messages("2 202"), 1);
  port.sensor.answers = false;  // opens and loads, but never answers a status request
  RunFor(20000);
  EXPECT_GE(port.Count("download fw"), 5);
  // The calls were not cleared, so this one message is still the one from the power-up.
  EXPECT_EQ(Messages("2 202"), 1);
  port.sensor.answers = true;
  RunFor(1000);
  port.sensor.answers = false;
  RunFor(1000);
  EXPECT_EQ(Messages("2 202"), 2) << "a new loss tells it again";
}

TEST_F(Engine, ShutDownCutsTheWaitAfterAFailedDownload) {
  port.sensor.firmwareLoads = false;
  // Set beforehand, as `PutEnable` sets it from another thread when a shut-down arrives during a
  // bring-up.
  StopRequest = 1;
  const uint32_t before = port.clock;
  ApplyEnable(port, 1);
  EXPECT_LT(port.clock - before, 1000u);
  EXPECT_EQ(PollEnable, 0) << "a shut-down under way keeps polling off";
}

// Watchdog

WatchdogView View(uint32_t now, uint32_t okCount, bool busy = false) {
  // The fixed values describe a poll that should be moving: polling on, a stand-by status and -1
  // for no transfer showing. The other fields come from the test.
  return WatchdogView{now, true, 0x0514, -1, okCount, busy};
}

// The new count at 1000 starts the measurement. At 6000 exactly 5,000 ms have passed, which is not
// yet a stall; at 6001 it is one, and the busy mark selects the release. That starts the time
// again, so 11001 is still quiet and 11002, no longer busy, asks the user.
TEST(Watchdog, StallIsDetectedAfterFiveSecondsWithoutAPoll) {
  WatchdogLastCount = 0;
  uint32_t stall = 0;
  EXPECT_EQ(WatchdogCheck(View(1000, 1), stall), WatchdogAction::None);
  EXPECT_EQ(WatchdogCheck(View(6000, 1), stall), WatchdogAction::None);
  EXPECT_EQ(WatchdogCheck(View(6001, 1, true), stall), WatchdogAction::Release);
  EXPECT_EQ(WatchdogCheck(View(11001, 1), stall), WatchdogAction::None);
  EXPECT_EQ(WatchdogCheck(View(11002, 1), stall), WatchdogAction::Ask);
}

TEST(Watchdog, SilentWhilePollingIsOffTheSensorIsLostOrATransferShows) {
  // The same count as in the views, so the silence cannot come from a completed poll.
  WatchdogLastCount = 7;
  const WatchdogView quiet[] = {
      {20000, false, 0x0514, -1, 7, true},
      {20000, true, 0xFFFF, -1, 7, true},
      {20000, true, 0x0514, 12, 7, true},
  };
  for (const auto& view : quiet) {
    uint32_t stall = 0;
    EXPECT_EQ(WatchdogCheck(view, stall), WatchdogAction::None);
    // The quiet time is not held against the poll: the measurement starts again at 20000 although
    // the count stood still.
    EXPECT_EQ(stall, 20000u);
  }
}

class WatchdogLoop : public Engine {
 protected:
  // A poll that never completes: the watchdog runs alone for `ms`.
  void Watch(uint32_t ms) {
    WorkerState = 1;
    // The poll is marked as active and nothing moves its count, so the watchdog sees a hung cycle.
    PollActive = 1;
    port.statusWord = 0x0514;
    port.runUntil = port.clock + ms;
    RunWatchdog(port);
    port.runUntil = 0;
  }
};

TEST_F(WatchdogLoop, HungRequestIsReleasedThenTheUserIsAsked) {
  port.busy = true;
  // With one check a second, a stall of more than 5,000 ms shows after about 6 seconds. This run
  // holds two of them, the release and then the question, but not a third.
  Watch(12500);
  EXPECT_EQ(port.calls, (Calls{"beep", "clear busy", "cancel all", "vendor B", "beep", "ask"}));
}

TEST_F(WatchdogLoop, EachAnswerDoesItsOwnThing) {
  struct Case {
    char answer;
    Calls after;
  } cases[] = {
      {'A', {"replace poll thread"}},
      {'R', {"clear busy", "vendor B"}},
      {'I', {}},
  };
  for (const auto& c : cases) {
    port.calls.clear();
    port.stallAnswer = c.answer;
    // Long enough for one stall only, so each answer is seen by itself.
    Watch(6500);
    Calls expected{"beep", "ask"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(port.calls, expected) << c.answer;
  }
}

TEST_F(WatchdogLoop, AnswerAfterTheShutDownDoesNothing) {
  port.stallAnswer = 'A';
  // Its own port, as the answer has to change `WorkerState` from inside the box, between the
  // watchdog's question and its reaction.
  struct LatePort : FakePort {
    char AskStall() override {
      WorkerState = 0;  // the shut-down came while the box was shown
      return 'A';
    }
  } late;
  WorkerState = 1;
  PollActive = 1;
  late.statusWord = 0x0514;
  late.runUntil = late.clock + 20000;
  RunWatchdog(late);
  EXPECT_EQ(late.replacements, 0);
}

}  // namespace
