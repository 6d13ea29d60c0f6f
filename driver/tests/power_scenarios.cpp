// Power: the idle state from the capabilities, the power-down with the last pipe closed and
// the power-up at open, system sleep and resume, wait-wake and idle detection.
#include <algorithm>

#include "driver/tests/scenario.h"

using namespace scenario;
using kh::Answer;
using kh::BusConfig;

namespace {

BusConfig IdlingIn(DEVICE_POWER_STATE state) {
  BusConfig config;
  config.sleepState[0] = config.sleepState[1] = config.sleepState[2] = PowerDeviceD3;
  config.sleepState[2] = state;
  return config;
}

// Waits (harness time) until the device has recorded the state.
bool Reaches(DEVICE_POWER_STATE state, std::uint32_t harnessMs = 300000) {
  std::uint32_t start = kh::Clock().Now();
  while (Record()->CurrentPowerState != state) {
    if (kh::Clock().Now() - start > harnessMs) return false;
    kh::Clock().Sleep(10);
  }
  return true;
}

// Waits (harness time) until the bus log has `count` lines with the text.
bool BusSaw(const std::string& text, int count, kh::Device* device = nullptr) {
  std::uint32_t start = kh::Clock().Now();
  while (Logged(text, device) < count) {
    if (kh::Clock().Now() - start > 300000) return false;
    kh::Clock().Sleep(10);
  }
  return true;
}

// The bus log from the first line containing `first`: true when `then` follows it.
bool Follows(const std::string& first, const std::string& then) {
  std::vector<std::string> log = H().Current()->bus->Log();
  auto at = std::find_if(log.begin(), log.end(), [&](const std::string& line) { return line.find(first) != std::string::npos; });
  return at != log.end() &&
         std::find_if(at, log.end(), [&](const std::string& line) { return line.find(then) != std::string::npos; }) != log.end();
}

}  // namespace

struct IdleCase {
  const char* name;
  DEVICE_POWER_STATE s1, s2, s3;
  bool fill;
  DEVICE_POWER_STATE idle;
};

SCENARIO(power, the_idle_state_from_the_capabilities) {
  const IdleCase cases[] = {
      {"none below D3", PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, true, PowerDeviceUnspecified},
      {"S1 in D2", PowerDeviceD2, PowerDeviceD3, PowerDeviceD3, true, PowerDeviceD2},
      {"S1 in D1, S2 in D2", PowerDeviceD1, PowerDeviceD2, PowerDeviceD3, true, PowerDeviceD2},
      {"the last below D3 wins", PowerDeviceD3, PowerDeviceD2, PowerDeviceD1, true, PowerDeviceD1},
      {"D0: no power-down", PowerDeviceD0, PowerDeviceD3, PowerDeviceD3, true, PowerDeviceD0},
      {"an unnamed state last", PowerDeviceD2, PowerDeviceUnspecified, PowerDeviceD3, true, PowerDeviceUnspecified},
      {"capabilities not filled", PowerDeviceD2, PowerDeviceD2, PowerDeviceD2, false, PowerDeviceUnspecified},
  };
  for (const IdleCase& test : cases) {
    Case(test.name);
    BusConfig config;
    config.sleepState[0] = test.s1;
    config.sleepState[1] = test.s2;
    config.sleepState[2] = test.s3;
    config.fillCapabilities = test.fill;
    kh::Device* device = Plug(config);
    CHECK_EQ(Record(device)->IdlePowerState, test.idle);
    kh::File* pipe = nullptr;
    CHECK_EQ(H().Open(L"\\PIPE00", &pipe, device), STATUS_SUCCESS);
    if (pipe) H().Close(pipe);
    bool selfPowered = test.idle >= PowerDeviceD1 && test.idle <= PowerDeviceD3;
    if (selfPowered) CHECK(BusSaw("set power device D" + std::to_string(test.idle - 1), 1, device));
    CHECK_EQ(Logged("set power device", device), selfPowered ? 2 : 0);
    H().RemoveDevice(device);
  }
}

SCENARIO(power, an_open_returns_after_the_delayed_power_up_and_the_last_close_powers_down) {
  kh::Device* device = Plug(IdlingIn(PowerDeviceD2));
  for (int round = 1; round <= 2; ++round) {
    Case("open " + std::to_string(round));
    device->bus->NextPower({Answer::Later, 500});
    std::uint32_t start = kh::Clock().Now();
    kh::File* pipe = Open(L"\\PIPE00");
    CHECK(kh::Clock().Now() - start >= 500);
    CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD0);
    CHECK_EQ(Logged("set power device D0"), round);
    kh::File* second = Open(L"\\PIPE01");  // already in D0: no request
    CHECK_EQ(Logged("set power device D0"), round);
    H().Close(second);
    CHECK_EQ(Logged("set power device D2"), round - 1);  // a pipe is still open
    H().Close(pipe);
    CHECK(BusSaw("set power device D2", round));
    CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD2);
  }
}

SCENARIO(power, without_an_idle_state_no_power_request_is_made) {
  Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  H().Close(pipe);
  CHECK_EQ(Logged("set power"), 0);
}

SCENARIO(power, system_sleep_and_resume_with_transfers_before_and_after) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[16];
  device->bus->NextTransfer({Answer::Now, 0});
  CHECK_EQ(Read(pipe, buffer, sizeof buffer)->information, 16);
  // To S3: the device goes to D3 first, the system request only after that completed.
  device->bus->NextPower({Answer::Later, 300});
  kh::PendingPtr sleep = H().SetSystemPower(PowerSystemSleeping3);
  CHECK(sleep->Wait());
  CHECK_EQ(sleep->status, STATUS_SUCCESS);
  CHECK(Follows("set power device D3", "set power system S3"));
  CHECK(Follows("completed later", "set power system S3"));
  CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD3);
  // Back to working: D0 first.
  kh::PendingPtr wake = H().SetSystemPower(PowerSystemWorking);
  CHECK(wake->Wait());
  CHECK(Follows("set power device D0", "set power system S0"));
  CHECK(Reaches(PowerDeviceD0));
  // The same state again goes down at once.
  int deviceRequests = Logged("set power device");
  CHECK(H().SetSystemPower(PowerSystemWorking)->Wait());
  CHECK_EQ(Logged("set power device"), deviceRequests);
  CHECK_EQ(Logged("set power system S0"), 2);
  device->bus->NextTransfer({Answer::Now, 0});
  CHECK_EQ(Read(pipe, buffer, sizeof buffer)->information, 16);
  H().Close(pipe);
}

struct SystemCase {
  const char* name;
  NTSTATUS powerRequest;  // what PoRequestPowerIrp answers
  kh::Behaviour bus;      // how the bus answers the device request
};

// A system request goes down in the end whatever became of its device request.
SCENARIO(power, the_system_request_goes_down_whatever_its_device_request_did) {
  const SystemCase cases[] = {
      {"the device request fails", STATUS_PENDING, {Answer::Error, 0}},
      {"the device request cannot be made", STATUS_INSUFFICIENT_RESOURCES, {Answer::Now, 0}},
  };
  for (const SystemCase& test : cases) {
    Case(test.name);
    BusConfig config;
    config.powerRequestStatus = test.powerRequest;
    kh::Device* device = Plug(config);
    device->bus->NextPower(test.bus);
    kh::PendingPtr sleep = H().SetSystemPower(PowerSystemSleeping3);
    CHECK(sleep->Wait());
    CHECK_EQ(Logged("set power system S3", device), 1);
    CHECK(Record(device)->HeldSystemIrp == nullptr);
    H().RemoveDevice(device);
  }
}

SCENARIO(power, a_failed_power_up_is_reported_as_failed) {
  kh::Device* device = Plug();
  device->bus->NextPower({Answer::Error, 0});
  kh::PendingPtr up = H().SetDevicePower(PowerDeviceD0);
  CHECK(up->Wait());
  CHECK_EQ(up->status, STATUS_UNSUCCESSFUL);
  CHECK(Record()->CurrentPowerState != PowerDeviceD0);
  kh::PendingPtr again = H().SetDevicePower(PowerDeviceD0);
  CHECK(again->Wait());
  CHECK_EQ(again->status, STATUS_SUCCESS);
  CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD0);
}

SCENARIO(power, wait_wake_refused_in_d0_and_completed_at_remove) {
  kh::Device* device = Plug(IdlingIn(PowerDeviceD2));
  kh::File* pipe = Open(L"\\PIPE00");
  kh::PendingPtr refused = H().WaitWake();
  CHECK(refused->Wait());
  CHECK_EQ(refused->status, STATUS_INVALID_DEVICE_STATE);
  H().Close(pipe);
  CHECK(BusSaw("set power device D2", 1));
  // Armed in D2 (DeviceWake D2); a wake ends it.
  kh::PendingPtr woken = H().WaitWake();
  CHECK(kh::Clock().Now() && !woken->Wait(300));
  CHECK(Record()->WakeArmed);
  device->bus->Wake();
  CHECK(woken->Wait());
  CHECK_EQ(woken->status, STATUS_SUCCESS);
  CHECK(!Record()->WakeArmed);
  // Armed again, then the device is removed: the bus ends it and the remove goes through.
  kh::PendingPtr armed = H().WaitWake();
  CHECK(!armed->Wait(300));
  H().RemoveDevice();
  CHECK(armed->Wait());
  CHECK_EQ(armed->status, STATUS_NO_SUCH_DEVICE);
  CHECK(device->removed);
}

// Idle detection powers the device down with pipes open; the next request, a read or a vendor
// request, finds it suspended and wakes it before anything goes to the bus (a suspended port
// refuses transfers, and the harness records one that reaches it as a fault).
SCENARIO(power, an_idle_tick_after_30_seconds_powers_down_with_pipes_open) {
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  kh::File* pipe = Open(L"\\PIPE00");
  H().IdleSeconds(29);
  CHECK_EQ(Logged("set power device"), 0);
  H().IdleSeconds(1);
  CHECK(BusSaw("set power device D3", 1));
  CHECK(Reaches(PowerDeviceD3));
  CHECK_EQ(Record()->OpenPipes, 1);
  // A transfer counts as activity again.
  std::uint8_t buffer[8];
  device->bus->NextTransfer({Answer::Now, 0});
  CHECK_EQ(Read(pipe, buffer, sizeof buffer)->information, 8);
  CHECK(Follows("set power device D0", "bulk in pipe0 8"));
  CHECK_EQ(*H().IdleCounter(), 0);
  CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD0);
  H().IdleSeconds(30);
  CHECK(BusSaw("set power device D3", 2));
  CHECK(Reaches(PowerDeviceD3));
  std::uint8_t request[12] = {0x42, VENDOR_DIRECTION_IN, 1, 0, 2, 0, 4, 0};
  device->bus->NextVendor({Answer::Now, 0});
  CHECK_EQ(H().Control(control, CTL_VENDOR_REQUEST, request, sizeof request, request, sizeof request).status,
           STATUS_SUCCESS);
  CHECK_EQ(Logged("set power device D0"), 2);
  CHECK_EQ(device->bus->PowerState(), PowerDeviceD0);
  H().Close(pipe);
  H().Close(control);
}

namespace {

struct CloseJob {
  kh::File* file;
  volatile bool done;
};

struct IdleJob {
  int seconds;
  volatile bool done;
};

}  // namespace

// The last pipe closed on one thread and opened again on another as soon as the close has
// counted it: the open takes its turn after the close's power-down and brings the device back.
SCENARIO(power, a_close_and_an_open_at_once_leave_the_device_in_d0) {
  kh::Device* device = Plug(IdlingIn(PowerDeviceD2));
  kh::File* pipe = Open(L"\\PIPE00");
  for (int round = 1; round <= 60; ++round) {
    Case("round " + std::to_string(round));
    CloseJob job{pipe, false};
    std::uintptr_t closer = kh::StartThread(
        [](void* argument) {
          auto* job = static_cast<CloseJob*>(argument);
          H().Close(job->file);
          job->done = true;
        },
        &job);
    while (__atomic_load_n(&Record()->OpenPipes, __ATOMIC_ACQUIRE) != 0 && !job.done) {
    }
    pipe = Open(L"\\PIPE00");
    kh::JoinThread(closer);
    CHECK_EQ(Record()->OpenPipes, 1);
    CHECK_EQ(Record()->CurrentPowerState, PowerDeviceD0);
    CHECK_EQ(device->bus->PowerState(), PowerDeviceD0);
    if (Record()->CurrentPowerState != PowerDeviceD0) break;
  }
  Case("");
  if (pipe) H().Close(pipe);
  CHECK(BusSaw("set power device D2", 61));
}

// Idle detection's power-down and a read at the same moment, round after round: whichever
// comes first, the read reaches the bus with the device in D0.
SCENARIO(power, an_idle_power_down_and_a_read_at_once) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[8];
  for (int round = 1; round <= 30; ++round) {
    Case("round " + std::to_string(round));
    IdleJob job{30, false};
    device->bus->NextTransfer({Answer::Now, 0});
    std::uintptr_t idler = kh::StartThread(
        [](void* argument) {
          auto* job = static_cast<IdleJob*>(argument);
          H().IdleSeconds(job->seconds);
          job->done = true;
        },
        &job);
    CHECK_EQ(Read(pipe, buffer, sizeof buffer)->information, 8);
    kh::JoinThread(idler);
  }
  Case("");
  H().Close(pipe);
  CHECK(Logged("refused") == 0);
}

namespace {

struct OpenJob {
  kh::File* file = nullptr;
  NTSTATUS status = STATUS_PENDING;
  volatile bool done = false;
};

}  // namespace

// A wait-wake that changes the idle state while a power-up is on its way must not leave the
// open waiting: the power-up is known as such from the request itself.
SCENARIO(power, a_power_up_ends_even_when_a_wait_wake_changed_the_idle_state) {
  BusConfig config = IdlingIn(PowerDeviceD2);
  config.deviceWake = PowerDeviceD0;
  kh::Device* device = Plug(config);
  kh::File* first = Open(L"\\PIPE00");
  H().Close(first);
  CHECK(BusSaw("set power device D2", 1));
  device->bus->NextPower({Answer::Later, 15000});  // within the driver's limit for a power-up
  OpenJob job;
  std::uintptr_t opener = kh::StartThread(
      [](void* argument) {
        auto* job = static_cast<OpenJob*>(argument);
        job->status = H().Open(L"\\PIPE00", &job->file);
        job->done = true;
      },
      &job);
  CHECK(BusSaw("set power device D0", 2));
  kh::PendingPtr wake = H().WaitWake();
  CHECK(BusSaw("wait wake held", 1));
  CHECK(!job.done);  // the power-up is still on its way
  std::uint32_t start = kh::Clock().Now();
  while (!job.done && kh::Clock().Now() - start < 600000) kh::Clock().Sleep(10);
  CHECK(job.done);
  kh::JoinThread(opener);
  CHECK_EQ(job.status, STATUS_SUCCESS);
  CHECK_EQ(Record()->IdlePowerState, PowerDeviceD0);
  device->bus->Wake();
  CHECK(wake->Wait());
  if (job.file) H().Close(job.file);
}

// A power-up that outlasts the driver's limit: the open fails with a time-out, which the
// caller sees, and counts no pipe; the late power-up still comes back to the record, and the
// next open finds the device in D0.
SCENARIO(power, an_open_whose_power_up_outlasts_its_limit_fails) {
  kh::Device* device = Plug(IdlingIn(PowerDeviceD2));
  device->bus->NextPower({Answer::Later, 150000});
  kh::File* pipe = nullptr;
  std::uint32_t start = kh::Clock().Now();
  CHECK_EQ(H().Open(L"\\PIPE00", &pipe, device), STATUS_IO_TIMEOUT);
  CHECK(kh::Clock().Now() - start < 150000);
  CHECK_EQ(Record()->OpenPipes, 0);
  CHECK(BusSaw("completed later", 1));
  CHECK(Reaches(PowerDeviceD0));
  pipe = Open(L"\\PIPE00");
  CHECK_EQ(Logged("set power device D0"), 1);
  H().Close(pipe);
  CHECK(BusSaw("set power device D2", 1));
}
