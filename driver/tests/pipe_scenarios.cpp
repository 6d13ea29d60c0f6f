// Pipe handles by name, reads and writes as one bulk transfer each, and what the bus makes
// of them: every read or write is marked pending and completes with the bytes moved.
#include <cstring>

#include "driver/tests/scenario.h"

using namespace scenario;
using kh::Answer;

struct NameCase {
  const wchar_t* name;
  NTSTATUS open;
  int pipe;  // -1: the control handle
};

SCENARIO(pipes, names_to_pipes) {
  const NameCase cases[] = {
      {L"", STATUS_SUCCESS, -1},
      {L"\\PIPE00", STATUS_SUCCESS, 0},
      {L"\\PIPE01", STATUS_SUCCESS, 1},
      {L"\\X1", STATUS_SUCCESS, 1},
      {L"\\1", STATUS_SUCCESS, 1},
      {L"\\PIPE1x", STATUS_SUCCESS, 1},
      {L"\\PIPE", STATUS_INVALID_PARAMETER, -1},
      {L"1", STATUS_INVALID_PARAMETER, -1},
      {L"\\PIPE07", STATUS_INSUFFICIENT_RESOURCES, -1},
      {L"\\PIPE12", STATUS_INSUFFICIENT_RESOURCES, -1},
      {L"\\PIPE4294967297", STATUS_SUCCESS, 1},  // 32-bit arithmetic wraps to 1
  };
  Plug();
  for (const NameCase& test : cases) {
    std::string name(test.name, test.name + std::wcslen(test.name));
    Case(name.empty() ? "control handle" : name);
    kh::File* file = nullptr;
    CHECK_EQ(H().Open(test.name, &file), test.open);
    if (!file) continue;
    CHECK_EQ(Record()->OpenPipes, test.pipe < 0 ? 0 : 1);
    if (test.pipe >= 0) CHECK_EQ(Record()->BulkUsbPipeFlags[test.pipe], 1);
    H().Close(file);
    CHECK_EQ(Record()->OpenPipes, 0);
  }
}

struct SizeCase {
  const char* name;
  bool pipe;
  ULONG length;
  NTSTATUS status;
  ULONG_PTR bytes;
  int transfers;  // bulk transfers the bus saw
};

SCENARIO(pipes, transfer_sizes) {
  const SizeCase cases[] = {
      {"0 bytes: a transfer without a buffer", true, 0, STATUS_SUCCESS, 0, 1},
      {"65,536 bytes as one transfer", true, 65536, STATUS_SUCCESS, 65536, 1},
      {"65,537 bytes refused on a pipe", true, 65537, STATUS_INVALID_PARAMETER, 0, 0},
      {"a read on the control handle", false, 16, STATUS_INVALID_HANDLE, 0, 0},
      {"65,537 bytes on the control handle", false, 65537, STATUS_INVALID_HANDLE, 0, 0},
  };
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  kh::File* pipe = Open(L"\\PIPE00");
  std::vector<std::uint8_t> buffer(65537);
  for (const SizeCase& test : cases) {
    Case(test.name);
    int before = Logged("bulk in");
    if (test.transfers) device->bus->NextTransfer({Answer::Now, 0});
    kh::OperationPtr read = Read(test.pipe ? pipe : control, buffer.data(), test.length);
    CHECK_EQ(read->status, test.status);
    CHECK_EQ(read->information, test.bytes);
    CHECK_EQ(Logged("bulk in", device) - before, test.transfers);
  }
  Case("");
  CHECK_EQ(Logged("bulk in pipe0 0"), 1);
  CHECK_EQ(Logged("bulk in pipe0 65536"), 1);
  H().Close(pipe);
  H().Close(control);
}

struct OutcomeCase {
  const char* name;
  kh::Behaviour bus;
  ULONG_PTR bytes;
};

// Whatever the bus reports, the caller gets a success with the bytes moved, from a request
// that was marked pending (the harness checks the pending rules on every one).
SCENARIO(pipes, bus_outcomes_reach_the_caller_as_bytes_moved) {
  const OutcomeCase cases[] = {
      {"at once", {Answer::Now, 0}, 64},
      {"short", {Answer::Short, 10}, 10},
      {"stalled", {Answer::Stall, 0}, 0},
      {"a transfer error", {Answer::Error, 0}, 0},
      {"refused at once by the bus", {Answer::InvalidParameter, 0}, 0},
      {"later, from the bus's worker", {Answer::Later, 200}, 64},
  };
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[64];
  for (const OutcomeCase& test : cases) {
    Case(test.name);
    device->bus->NextTransfer(test.bus);
    kh::OperationPtr read = Read(pipe, buffer, sizeof buffer);
    CHECK_EQ(read->returned, STATUS_PENDING);
    CHECK_EQ(read->status, STATUS_SUCCESS);
    CHECK_EQ(read->information, test.bytes);
  }
  H().Close(pipe);
}

SCENARIO(pipes, a_read_moves_data_straight_into_the_callers_memory) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::vector<std::uint8_t> buffer(4096, 0);
  *Record()->IdleCounter = 7;
  int blocks = kh::DriverAllocationCount();
  device->bus->NextTransfer({Answer::Now, 0});
  kh::OperationPtr read = Read(pipe, buffer.data(), ULONG(buffer.size()));
  CHECK_EQ(read->information, 4096);
  CHECK(buffer[0] == 0x5A && buffer[4095] == 0x5A);  // the bus wrote through the caller's MDL
  CHECK_EQ(kh::DriverAllocationCount() - blocks, 1);   // one URB, no buffer of the driver's
  CHECK_EQ(*Record()->IdleCounter, 0);                 // the transfer counts as activity
  H().Close(pipe);
}

SCENARIO(pipes, a_cancelled_read_completes_with_success_and_no_bytes) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[64];
  device->bus->NextTransfer({Answer::Never, 0});
  kh::OperationPtr read = H().StartRead(pipe, buffer, sizeof buffer);
  CHECK(!read->Done());
  read->Cancel();
  CHECK(read->Wait());
  CHECK_EQ(read->status, STATUS_SUCCESS);
  CHECK_EQ(read->information, 0);
  CHECK_EQ(Logged("cancelled"), 1);
  H().Close(pipe);
}

// Each request carries its own transfer block: a read and a write in flight together both
// complete with their own byte counts, and no block is freed twice.
SCENARIO(pipes, two_transfers_at_once) {
  kh::Device* device = Plug();
  kh::File* in = Open(L"\\PIPE00");
  kh::File* out = Open(L"\\PIPE01");
  std::uint8_t readBuffer[64], writeBuffer[16] = {1, 2, 3};
  // The read ends 3 s of real time later, so it is surely still in flight when checked.
  device->bus->NextTransfer({Answer::Later, 150000});
  device->bus->NextTransfer({Answer::Later, 100});
  kh::OperationPtr read = H().StartRead(in, readBuffer, sizeof readBuffer);
  kh::OperationPtr write = H().StartWrite(out, writeBuffer, sizeof writeBuffer);
  CHECK(!read->Done());
  CHECK(write->Wait());
  CHECK(read->Wait());
  CHECK_EQ(write->information, 16);
  CHECK_EQ(read->information, 64);
  CHECK_EQ(Logged("completed later"), 2);
  H().Close(in);
  H().Close(out);
}

SCENARIO(pipes, the_sensor_model_answers_through_the_driver) {
  Plug();
  kh::File* control = Open(L"");
  // The controller's loader answers its code revision (memory at 0xFFFC) by vendor request.
  std::uint8_t request[10] = {0xFF, VENDOR_DIRECTION_IN, 7, 0, 0xFC, 0xFF, 2, 0};
  kh::ControlResult result = H().Control(control, CTL_VENDOR_REQUEST, request, sizeof request, request, sizeof request);
  CHECK_EQ(result.status, STATUS_SUCCESS);
  CHECK_EQ(result.information, 10);
  CHECK_EQ(request[8] | (request[9] << 8), 0x0102);
  CHECK_EQ(Logged("vendor ff in 7 65532 2"), 1);
  H().Close(control);
}

SCENARIO(pipes, a_read_the_bus_will_not_cancel_ends_at_surprise_removal) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[64];
  device->bus->NextTransfer({Answer::NeverUncancelled, 0});
  kh::OperationPtr read = H().StartRead(pipe, buffer, sizeof buffer);
  read->Cancel();
  CHECK(!read->Wait(1000));
  CHECK_EQ(Logged("cancel ignored"), 1);
  H().Unplug();
  CHECK(read->Wait());
  CHECK_EQ(read->status, STATUS_SUCCESS);
  CHECK_EQ(read->information, 0);
  H().Close(pipe);
}

// The device is gone before Plug and Play has said so: the bus fails the read in flight and
// refuses the next one, which never ran and so keeps the length it asked for in its URB. The
// caller learns that no byte came, never the length it asked for.
SCENARIO(pipes, reads_on_a_device_that_went_report_no_bytes) {
  kh::Device* device = Plug();
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[64];
  device->bus->NextTransfer({Answer::Never, 0});
  kh::OperationPtr inFlight = H().StartRead(pipe, buffer, sizeof buffer);
  CHECK(!inFlight->Done());
  device->bus->SetConnected(false);
  CHECK(inFlight->Wait());
  CHECK_EQ(inFlight->status, STATUS_SUCCESS);
  CHECK_EQ(inFlight->information, 0);
  kh::OperationPtr refused = Read(pipe, buffer, sizeof buffer);
  CHECK_EQ(refused->status, STATUS_SUCCESS);
  CHECK_EQ(refused->information, 0);
  CHECK_EQ(Logged("refused: not connected"), 1);
  H().Unplug();
  H().Close(pipe);
}
