// A day of the device with each of the driver's pool allocations failing in turn: whatever
// fails, the driver fails cleanly and the harness finds no leak, no request left and no
// write into freed memory.
#include "driver/tests/scenario.h"

using namespace scenario;
using kh::Answer;

namespace {

void DayOfTheDevice() {
  kh::Device* device = H().Plug(kh::BusConfig(), true);
  if (!NT_SUCCESS(H().AddStatus())) return;
  kh::File *control = nullptr, *in = nullptr, *out = nullptr;
  H().Open(L"", &control);
  H().Open(L"\\PIPE00", &in);
  H().Open(L"\\PIPE01", &out);
  std::uint8_t data[64] = {};
  if (in) {
    device->bus->NextTransfer({Answer::Now, 0});
    Read(in, data, sizeof data);
  }
  if (out) {
    device->bus->NextTransfer({Answer::Later, 50});
    Write(out, data, 16);
    H().Control(out, CTL_RESET_PIPE, nullptr, 0, nullptr, 0);
  }
  if (control) {
    std::uint8_t vendor[12] = {0x42, VENDOR_DIRECTION_IN, 0, 0, 0, 0, 4, 0};
    device->bus->NextVendor({Answer::Now, 0});
    H().Control(control, CTL_VENDOR_REQUEST, vendor, sizeof vendor, vendor, sizeof vendor);
    std::uint8_t reply[64];
    H().Control(control, CTL_READ_REVISION, nullptr, 0, reply, 4);
    H().Control(control, CTL_GET_CONFIG_DESCRIPTOR, nullptr, 0, reply, sizeof reply);
  }
  H().Pnp(IRP_MN_STOP_DEVICE);
  H().Pnp(IRP_MN_START_DEVICE);
  for (kh::File* file : {control, in, out}) {
    if (file) H().Close(file);
  }
  H().Unplug();
}

}  // namespace

SCENARIO(pool, each_allocation_fails_in_turn) {
  DayOfTheDevice();
  int allocations = kh::DriverAllocationCount();
  CHECK(allocations > 10);
  for (int failing = 1; failing <= allocations; ++failing) {
    Restart();
    Case("allocation " + std::to_string(failing) + " of " + std::to_string(allocations));
    kh::FailDriverAllocation(failing);
    DayOfTheDevice();
  }
}
