// The seven private control codes: their buffers, the vendor request's outcomes and time-out,
// the port commands and the device reset.
#include <algorithm>
#include <cstring>

#include "driver/tests/scenario.h"

using namespace scenario;
using kh::Answer;

namespace {

enum class Shape { Null, Zero, Short, Exact, Oversized };
const char* const kShapeNames[] = {"null", "zero", "short", "exact", "oversized"};

struct CodeCase {
  const char* name;
  ULONG code;
  std::vector<std::uint8_t> input;  // the exact input; the output is as long as `output`
  ULONG output;                     // the exact output length
  ULONG_PTR bytes;                  // the byte count of a success
  Shape shortOf;                    // which of input (Null) or output (Zero) a short buffer cuts
};

// The buffer of one shape for a code: input and output lengths and their bytes.
struct Buffers {
  std::vector<std::uint8_t> in, out;
  bool null;
};

Buffers Shaped(const CodeCase& test, Shape shape) {
  Buffers buffers{test.input, std::vector<std::uint8_t>(test.output, 0xEE), false};
  switch (shape) {
    case Shape::Null: buffers.null = true; break;
    case Shape::Zero:
      buffers.in.clear();
      buffers.out.clear();
      break;
    case Shape::Short:
      if (test.shortOf == Shape::Null) {
        buffers.in.pop_back();
      } else {
        buffers.out.pop_back();
      }
      break;
    case Shape::Exact: break;
    case Shape::Oversized:
      buffers.in.resize(buffers.in.size() + 32, 0);
      buffers.out.resize(buffers.out.size() + 32, 0xEE);
      break;
  }
  return buffers;
}

kh::ControlResult Send(kh::File* file, ULONG code, Buffers& buffers) {
  if (buffers.null) return H().Control(file, code, nullptr, 0, nullptr, 0);
  return H().Control(file, code, buffers.in.empty() ? nullptr : buffers.in.data(), ULONG(buffers.in.size()),
                     buffers.out.empty() ? nullptr : buffers.out.data(), ULONG(buffers.out.size()));
}

std::vector<std::uint8_t> Vendor(std::uint8_t request, std::uint8_t direction, std::uint16_t value,
                                 std::uint16_t index, std::uint16_t length, std::size_t data = 0) {
  std::vector<std::uint8_t> bytes = {request, direction, std::uint8_t(value), std::uint8_t(value >> 8),
                                     std::uint8_t(index), std::uint8_t(index >> 8), std::uint8_t(length),
                                     std::uint8_t(length >> 8)};
  bytes.resize(8 + data, 0x11);
  return bytes;
}

}  // namespace

// Every code with a null, empty, short, exact and oversized buffer: the short ones fail with
// no bytes and nothing written past them (the system buffer's guard bytes show it), the exact
// and larger ones succeed.
SCENARIO(control, every_code_with_each_shape_of_buffer) {
  const CodeCase cases[] = {
      {"configuration descriptor", CTL_GET_CONFIG_DESCRIPTOR, {}, 32, 32, Shape::Zero},
      {"revision", CTL_GET_REVISION, {}, 4, 4, Shape::Zero},
      {"read revision", CTL_READ_REVISION, {}, 4, 4, Shape::Zero},
      {"port control: input", CTL_PORT_CONTROL, {PORT_STATUS_ONLY}, 5, 5, Shape::Null},
      {"port control: output", CTL_PORT_CONTROL, {PORT_STATUS_ONLY}, 5, 5, Shape::Zero},
      {"vendor IN: header", CTL_VENDOR_REQUEST, Vendor(0xFF, VENDOR_DIRECTION_IN, 7, 0xFFFC, 2), 10, 10, Shape::Zero},
      {"vendor OUT: data", CTL_VENDOR_REQUEST, Vendor(0x40, VENDOR_DIRECTION_OUT, 0, 0, 2, 2), 8, 8, Shape::Null},
      {"vendor OUT: answer", CTL_VENDOR_REQUEST, Vendor(0x40, VENDOR_DIRECTION_OUT, 0, 0, 2, 2), 8, 8, Shape::Zero},
  };
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  for (const CodeCase& test : cases) {
    for (Shape shape : {Shape::Null, Shape::Zero, Shape::Short, Shape::Exact, Shape::Oversized}) {
      Case(std::string(test.name) + ", " + kShapeNames[int(shape)]);
      Buffers buffers = Shaped(test, shape);
      bool fits = shape == Shape::Exact || shape == Shape::Oversized;
      if (fits && test.code == CTL_VENDOR_REQUEST) device->bus->NextVendor({Answer::Now, 0});
      int vendorRequests = Logged("vendor");
      kh::ControlResult result = Send(control, test.code, buffers);
      CHECK_EQ(result.status, fits ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER);
      CHECK_EQ(result.information, fits ? test.bytes : 0);
      if (!fits) CHECK_EQ(Logged("vendor"), vendorRequests);  // nothing went to the device
    }
  }
  H().Close(control);
}

SCENARIO(control, replies_byte_by_byte) {
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  std::uint8_t reply[4] = {};
  CHECK_EQ(H().Control(control, CTL_GET_REVISION, nullptr, 0, reply, 4).information, 4);
  CHECK(reply[0] == 0x23 && reply[1] == 0x01 && reply[2] == 0x40 && reply[3] == 0x01);
  device->bus->SetRevision(0x0789);
  CHECK_EQ(H().Control(control, CTL_READ_REVISION, nullptr, 0, reply, 4).information, 4);
  CHECK(reply[0] == 0x89 && reply[1] == 0x07);
  std::uint8_t descriptor[64] = {};
  CHECK_EQ(H().Control(control, CTL_GET_CONFIG_DESCRIPTOR, nullptr, 0, descriptor, 64).information, 32);
  CHECK(descriptor[0] == 9 && descriptor[1] == 2 && descriptor[2] == 32);
  CHECK_EQ(H().Control(control, ZQ_DRIVER_CONTROL_CODE(7), nullptr, 0, reply, 4).status, STATUS_INVALID_PARAMETER);
  H().Close(control);
}

SCENARIO(control, a_short_device_answer_leaves_zeros_not_old_pool) {
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  std::vector<std::uint8_t> request = Vendor(0x42, VENDOR_DIRECTION_IN, 1, 2, 8);
  request.resize(16, 0xEE);
  std::vector<std::uint8_t> reply(16, 0xEE);
  device->bus->NextVendor({Answer::Short, 3});
  kh::ControlResult result = H().Control(control, CTL_VENDOR_REQUEST, request.data(), 16, reply.data(), 16);
  CHECK_EQ(result.status, STATUS_SUCCESS);
  CHECK_EQ(result.information, 16);
  CHECK_EQ(reply[6], 3);  // wLength: the bytes moved
  CHECK(reply[8] == 0x5A && reply[10] == 0x5A);
  CHECK(std::all_of(reply.begin() + 11, reply.end(), [](std::uint8_t b) { return b == 0; }));
  H().Close(control);
}

struct VendorCase {
  const char* name;
  kh::Behaviour bus;
  std::uint8_t direction;
  std::uint16_t length;
  NTSTATUS status;
  std::uint8_t outcome;  // bRequest of the answer
  ULONG_PTR bytes;
  bool reset;            // the device was reset
};

SCENARIO(control, vendor_request_outcomes) {
  const VendorCase cases[] = {
      {"answered at once", {Answer::Now, 0}, VENDOR_DIRECTION_IN, 4, STATUS_SUCCESS, WAIT_ANSWERED, 12, false},
      {"answered later", {Answer::Later, 300}, VENDOR_DIRECTION_IN, 4, STATUS_SUCCESS, WAIT_COMPLETED, 12, false},
      {"OUT without data", {Answer::Now, 0}, VENDOR_DIRECTION_OUT, 0, STATUS_SUCCESS, WAIT_ANSWERED, 8, false},
      {"OUT with data", {Answer::Now, 0}, VENDOR_DIRECTION_OUT, 4, STATUS_SUCCESS, WAIT_ANSWERED, 8, false},
      {"an empty IN reply", {Answer::Short, 0}, VENDOR_DIRECTION_IN, 4, STATUS_DEVICE_DATA_ERROR, WAIT_ANSWERED, 12, true},
      {"IN for no bytes", {Answer::Now, 0}, VENDOR_DIRECTION_IN, 0, STATUS_DEVICE_DATA_ERROR, WAIT_ANSWERED, 8, true},
      {"refused with invalid parameter", {Answer::InvalidParameter, 0}, VENDOR_DIRECTION_IN, 4, STATUS_INVALID_PARAMETER,
       0x42, 12, true},
      {"stalled", {Answer::Stall, 0}, VENDOR_DIRECTION_OUT, 2, STATUS_UNSUCCESSFUL, WAIT_ANSWERED, 8, false},
      {"never answered", {Answer::Never, 0}, VENDOR_DIRECTION_IN, 4, STATUS_DEVICE_DATA_ERROR, WAIT_TIMED_OUT, 12, true},
  };
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  for (const VendorCase& test : cases) {
    Case(test.name);
    std::vector<std::uint8_t> buffer =
        Vendor(0x42, test.direction, 1, 2, test.length, test.direction == VENDOR_DIRECTION_OUT ? test.length : 0);
    buffer.resize(8 + test.length, 0);
    device->bus->NextVendor(test.bus);
    int resets = Logged("port reset");
    kh::TakeWaitTimeouts();
    kh::ControlResult result =
        H().Control(control, CTL_VENDOR_REQUEST, buffer.data(), ULONG(buffer.size()), buffer.data(), ULONG(buffer.size()));
    CHECK_EQ(result.status, test.status);
    CHECK_EQ(result.information, test.bytes);
    if (!NT_ERROR(test.status)) CHECK_EQ(buffer[0], test.outcome);
    CHECK_EQ(Logged("port reset") - resets, test.reset ? 1 : 0);
    std::vector<std::uint32_t> timeouts = kh::TakeWaitTimeouts();
    bool waited = test.bus.answer == Answer::Later || test.bus.answer == Answer::Never;
    CHECK_EQ(std::count(timeouts.begin(), timeouts.end(), 5000u), waited ? 1 : 0);
  }
  Case("");
  // The request that timed out was cancelled and back before the device was reset.
  std::vector<std::string> log = device->bus->Log();
  auto cancelled = std::find(log.begin(), log.end(), "cancelled");
  CHECK(cancelled != log.end());
  CHECK(std::find(cancelled, log.end(), "port reset") != log.end());
  H().Close(control);
}

struct PortCase {
  const char* name;
  std::uint8_t command;
  const char* action;   // the port request the bus sees, or null
  int statusReads;
};

SCENARIO(control, port_commands) {
  const PortCase cases[] = {
      {"status only", PORT_STATUS_ONLY, nullptr, 2},
      {"enable", PORT_ENABLE, "port enable", 2},
      {"reset", PORT_RESET, "port reset", 2},
      {"an unknown command", 7, nullptr, 2},
  };
  Plug();
  kh::File* control = Open(L"");
  for (const PortCase& test : cases) {
    Case(test.name);
    int reads = Logged("port status"), actions = test.action ? Logged(test.action) : 0;
    std::uint8_t buffer[5] = {test.command, 0xEE, 0xEE, 0xEE, 0xEE};
    kh::ControlResult result = H().Control(control, CTL_PORT_CONTROL, buffer, 5, buffer, 5);
    CHECK_EQ(result.status, STATUS_SUCCESS);
    CHECK_EQ(result.information, 5);
    CHECK_EQ(buffer[0], USBD_PORT_CONNECTED | USBD_PORT_ENABLED);
    CHECK(buffer[1] == 0 && buffer[4] == 0);
    CHECK_EQ(Logged("port status") - reads, test.statusReads);
    if (test.action) CHECK_EQ(Logged(test.action) - actions, 1);
  }
  H().Close(control);
}

SCENARIO(control, a_port_action_that_never_ends_is_cancelled_after_its_limit) {
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  device->bus->NextPortAction({Answer::Never, 0});
  kh::TakeWaitTimeouts();
  std::uint8_t buffer[5] = {PORT_RESET};
  kh::ControlResult result = H().Control(control, CTL_PORT_CONTROL, buffer, 5, buffer, 5);
  CHECK_EQ(result.status, STATUS_SUCCESS);
  CHECK_EQ(buffer[0], USBD_PORT_CONNECTED | USBD_PORT_ENABLED);  // the first read's bits
  std::vector<std::uint32_t> timeouts = kh::TakeWaitTimeouts();
  CHECK(std::count(timeouts.begin(), timeouts.end(), 10000u) == 1);
  CHECK_EQ(Logged("cancelled"), 1);
  CHECK_EQ(Logged("port status"), 1);  // the action failed: no second read
  H().Close(control);
}

SCENARIO(control, a_port_cycle_is_a_surprise_removal_then_a_new_device) {
  kh::Device* first = Plug();
  kh::File* control = Open(L"");
  std::uint8_t buffer[5] = {PORT_CYCLE};
  CHECK_EQ(H().Control(control, CTL_PORT_CONTROL, buffer, 5, buffer, 5).status, STATUS_SUCCESS);
  CHECK_EQ(Logged("port cycle", first), 1);
  H().Close(control);  // the last handle: the remove follows, then the new device arrives
  H().WaitPnpIdle();
  CHECK(first->removed);
  kh::Device* second = H().Current();
  CHECK(second != first);
  CHECK(Record(second)->Started);
  CHECK(H().InterfaceEnabled(second->link));
}

struct ResetCase {
  const char* name;
  bool connected;
  bool enabledAfterReset;
  NTSTATUS status;
  int portResets;
};

SCENARIO(control, device_reset) {
  const ResetCase cases[] = {
      {"attached", true, true, STATUS_SUCCESS, 1},
      {"unplugged: no port reset", false, true, STATUS_NO_SUCH_DEVICE, 0},
      {"not enabled after the reset", true, false, STATUS_NO_SUCH_DEVICE, 1},
  };
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  for (const ResetCase& test : cases) {
    Case(test.name);
    device->bus->SetConnected(test.connected);
    device->bus->SetEnabledAfterReset(test.enabledAfterReset);
    int resets = Logged("port reset");
    CHECK_EQ(H().Control(control, CTL_RESET_DEVICE, nullptr, 0, nullptr, 0).status, test.status);
    CHECK_EQ(Logged("port reset") - resets, test.portResets);
  }
  device->bus->SetConnected(true);
  H().Close(control);
}

SCENARIO(control, pipe_reset) {
  Plug();
  kh::File* control = Open(L"");
  kh::File* pipe = Open(L"\\PIPE01");
  CHECK_EQ(H().Control(control, CTL_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_INVALID_PARAMETER);
  CHECK_EQ(Logged("reset pipe"), 0);
  CHECK_EQ(H().Control(pipe, CTL_RESET_PIPE, nullptr, 0, nullptr, 0).status, STATUS_SUCCESS);
  CHECK_EQ(Logged("reset pipe1"), 1);
  CHECK_EQ(Logged("clear feature 0 endpoint 0x02"), 1);
  H().Close(pipe);
  H().Close(control);
}

namespace {

struct ControlJob {
  kh::File* file;
  ULONG code;
  std::uint8_t buffer[12];
  kh::ControlResult result;
  volatile bool done;
};

// A control request the bus does not answer, and what the caller and the device see.
struct UnansweredCase {
  const char* name;
  ULONG code;
  bool vendor;            // the vendor request; else the revision read (a descriptor read)
  bool cancelHonoured;    // the bus gives the request back when it is cancelled
  NTSTATUS status;
  bool deviceFailed;      // the driver gave up on the request and failed the device
};

}  // namespace

// Every bus request is waited for a limited time, then cancelled. A request the bus gives back
// at its cancel fails on its own; one the bus keeps even then is left with memory of its own
// (the pool checks see no late write into a freed block), the caller gets its failure, and
// the device is failed: Plug and Play takes it down, and at the remove the bus gives the
// request back.
SCENARIO(control, bus_requests_the_bus_does_not_answer) {
  const UnansweredCase cases[] = {
      {"a vendor request kept past its cancel", CTL_VENDOR_REQUEST, true, false, STATUS_DEVICE_DATA_ERROR, true},
      {"a revision read cancelled after its limit", CTL_READ_REVISION, false, true, STATUS_SUCCESS, false},
      {"a revision read kept past its cancel", CTL_READ_REVISION, false, false, STATUS_SUCCESS, true},
  };
  for (const UnansweredCase& test : cases) {
    Case(test.name);
    kh::Device* device = Plug();
    ControlJob job{Open(L""), test.code, {0x42, VENDOR_DIRECTION_IN, 1, 0, 2, 0, 4, 0}, {STATUS_PENDING, 0}, false};
    kh::Behaviour unanswered{test.cancelHonoured ? Answer::Never : Answer::NeverUncancelled, 0};
    if (test.vendor) {
      device->bus->NextVendor(unanswered);
    } else {
      device->bus->NextDescriptor(unanswered);
    }
    std::uintptr_t caller = kh::StartThread(
        [](void* argument) {
          auto* job = static_cast<ControlJob*>(argument);
          job->result = H().Control(job->file, job->code, job->buffer, sizeof job->buffer, job->buffer, sizeof job->buffer);
          job->done = true;
        },
        &job);
    std::uint32_t start = kh::Clock().Now();
    while (!job.done && kh::Clock().Now() - start < 120000) kh::Clock().Sleep(10);
    CHECK(job.done);
    if (!job.done) device->bus->SetConnected(false);  // lets a driver that still waits go
    kh::JoinThread(caller);
    CHECK_EQ(job.result.status, test.status);
    CHECK_EQ(Logged(test.cancelHonoured ? "cancelled" : "cancel ignored", device), 1);
    H().WaitPnpIdle();
    CHECK_EQ(device->surpriseRemoved, test.deviceFailed);
    RevisionReply reply;
    CHECK_EQ(H().Control(job.file, CTL_GET_REVISION, nullptr, 0, &reply, sizeof reply).status,
             test.deviceFailed ? STATUS_DELETE_PENDING : STATUS_SUCCESS);
    H().Close(job.file);
    CHECK_EQ(device->removed, test.deviceFailed);
    H().RemoveDevice(device);
  }
}
