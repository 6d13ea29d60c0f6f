// Entry, add device, start with good and malformed descriptors, stop and restart, query and
// cancel, surprise removal and remove.
#include "driver/tests/scenario.h"

using namespace scenario;
using kh::BusConfig;
using kh::Descriptor;

// Every routine the driver owns is compared by address, so swapping two entries fails here even if
// both are set.
SCENARIO(pnp, entry_fills_its_routines_and_nothing_else) {
  PDRIVER_OBJECT driver = H().Driver();
  CHECK(driver->MajorFunction[IRP_MJ_CREATE] == BulkUsb_Create);
  CHECK(driver->MajorFunction[IRP_MJ_CLOSE] == BulkUsb_Close);
  CHECK(driver->MajorFunction[IRP_MJ_READ] == BulkUsb_Read);
  CHECK(driver->MajorFunction[IRP_MJ_WRITE] == BulkUsb_Write);
  CHECK(driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] == BulkUsb_ProcessIOCTL);
  CHECK(driver->MajorFunction[IRP_MJ_POWER] == BulkUsb_ProcessPowerIrp);
  CHECK(driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] == BulkUsb_ProcessSysControlIrp);
  CHECK(driver->MajorFunction[IRP_MJ_PNP] == BulkUsb_ProcessPnPIrp);
  // These two slots have no routine of their own named above. Equal contents show that neither was
  // given one separately, which is the "nothing else" half of the scenario.
  CHECK(driver->MajorFunction[IRP_MJ_CLEANUP] == driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS]);
  CHECK(driver->DriverUnload == BulkUsb_Unload);
  CHECK(driver->DriverExtension->AddDevice == BulkUsb_PnPAddDevice);
}

SCENARIO(pnp, add_and_start_read_descriptors_select_and_reset_the_port) {
  kh::Device* device = Plug();
  CHECK_EQ(H().StartStatus(), STATUS_SUCCESS);
  BulkUsbExtension* record = Record();
  CHECK(record->Started);
  CHECK_EQ(record->DeviceRevision, 0x0123);
  CHECK_EQ(record->MaxTransfer, 65536);
  // The count rests at 1 rather than 0 when no request is in flight. The system control and power
  // scenario at the end relies on the same resting value.
  CHECK_EQ(record->IoCount, 1);
  // The driver's device is attached directly to the bus's device, so the lower device and the
  // physical device are one object here.
  CHECK(record->LowerDevice == device->pdo);
  CHECK(record->PhysicalDevice == device->pdo);
  // Masking and then comparing with the same mask demands both flags; a plain test of the masked
  // value would pass with only one of them set.
  CHECK((device->top->Flags & (DO_DIRECT_IO | DO_POWER_PAGABLE)) == (DO_DIRECT_IO | DO_POWER_PAGABLE));
  CHECK_EQ(device->top->DeviceType, FILE_DEVICE_UNKNOWN);
  CHECK(H().InterfaceEnabled(device->link));
  CHECK(H().IdleRegistered());
  // The addresses are compared, not the values: the record must hold the very counter the harness
  // ticks, because a transfer resets it through this pointer.
  CHECK(record->IdleCounter == H().IdleCounter());
  CHECK_EQ(record->InterfaceCopy->NumberOfPipes, 2);
  // Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 in, 0x02 is endpoint 2
  // out. Hence reads go to PIPE00 and writes to PIPE01 in the scenarios.
  CHECK_EQ(record->InterfaceCopy->Pipes[0].EndpointAddress, 0x81);
  CHECK_EQ(record->InterfaceCopy->Pipes[1].EndpointAddress, 0x02);
  // The start's requests in their order.
  std::vector<std::string> expected = {"pnp capabilities", "pnp start", "descriptor device 18 -> 18",
                                       "descriptor configuration 521 -> 32", "select 2 pipes max 65536 65536",
                                       "port reset", "port enable"};
  std::vector<std::string> log = device->bus->Log();
  std::size_t at = 0;
  // Matches the expected lines as an ordered subsequence: other log lines may lie between them,
  // but each must equal its text exactly. If "port enable" came only before "port reset", the
  // index would stop at 6 of 7 and "port enable" would be named as missing.
  for (const std::string& line : log) {
    if (at < expected.size() && line == expected[at]) ++at;
  }
  CHECK_EQ(at, expected.size());
  // Runs only when the match stopped early, which also keeps the index inside the expected list.
  if (at != expected.size()) Case("missing \"" + expected[at] + "\"");
}

// A descriptor the device sends, and how the start must take it.
struct DescriptorCase {
  const char* name;
  Descriptor descriptor;
  NTSTATUS start;
  // How many configuration descriptor requests the bus must see. It is 2 where the first read
  // shows that a longer one is needed, and a length that grows yet again must end in an error, not
  // in a third read.
  int configurationReads;
  // Compared only when the start succeeds; the 0 in the failing rows is never read.
  ULONG pipes;
};

SCENARIO(pnp, start_with_each_kind_of_configuration_descriptor) {
  const DescriptorCase cases[] = {
      {"good", Descriptor::Good, STATUS_SUCCESS, 1, 2},
      {"large: read again at its whole length", Descriptor::Large, STATUS_SUCCESS, 2, 2},
      {"three pipes", Descriptor::ThreePipes, STATUS_SUCCESS, 1, 3},
      {"one pipe", Descriptor::OnePipe, STATUS_SUCCESS, 1, 1},
      {"total length past the data read", Descriptor::Short, STATUS_DEVICE_DATA_ERROR, 1, 0},
      {"zero length", Descriptor::ZeroLength, STATUS_DEVICE_DATA_ERROR, 1, 0},
      {"a descriptor length below 2", Descriptor::LengthBelow2, STATUS_DEVICE_DATA_ERROR, 1, 0},
      {"a descriptor running past the end", Descriptor::PastEnd, STATUS_DEVICE_DATA_ERROR, 1, 0},
      {"fewer endpoints than declared", Descriptor::MissingEndpoint, STATUS_DEVICE_DATA_ERROR, 1, 0},
      {"a length that grows at each read", Descriptor::Growing, STATUS_DEVICE_DATA_ERROR, 2, 0},
  };
  for (const DescriptorCase& test : cases) {
    Case(test.name);
    BusConfig config;
    config.descriptor = test.descriptor;
    kh::Device* device = Plug(config);
    CHECK_EQ(H().StartStatus(), test.start);
    CHECK_EQ(Logged("descriptor configuration", device), test.configurationReads);
    // The port is enabled once in every row, so a rejected descriptor must not cut the start's
    // last step short.
    CHECK_EQ(Logged("port enable", device), 1);
    BulkUsbExtension* record = Record(device);
    CHECK_EQ(record->Started, NT_SUCCESS(test.start) ? 1 : 0);
    if (NT_SUCCESS(test.start)) {
      CHECK_EQ(record->InterfaceCopy->NumberOfPipes, test.pipes);
    } else {
      // A failed start must leave no interface copy behind, and even the control handle, which
      // needs no pipe, is refused.
      CHECK(record->InterfaceCopy == nullptr);
      kh::File* file = nullptr;
      CHECK_EQ(H().Open(L"", &file, device), STATUS_DELETE_PENDING);
    }
    // Devices whose start failed are removed too, so that path is exercised for each malformed
    // descriptor and the next row plugs a fresh device.
    H().RemoveDevice(device);
  }
  Case("");
  // An empty read resets the device (its port) besides the start's own reset.
  BusConfig empty;
  empty.descriptor = Descriptor::ZeroLength;
  Plug(empty);
  CHECK_EQ(Logged("port reset"), 2);
}

SCENARIO(pnp, a_failed_lower_start_still_resets_and_enables_the_port) {
  BusConfig config;
  config.lowerStartStatus = STATUS_UNSUCCESSFUL;
  Plug(config);
  CHECK_EQ(H().StartStatus(), STATUS_UNSUCCESSFUL);
  // The text is shared by the device and configuration requests, so a count of 0 rules out both:
  // nothing is read from a device whose lower start failed.
  CHECK_EQ(Logged("descriptor"), 0);
  CHECK_EQ(Logged("port reset"), 1);
  CHECK_EQ(Logged("port enable"), 1);
  CHECK(H().IdleRegistered());
  CHECK(!Record()->Started);
}

SCENARIO(pnp, an_open_before_start_is_refused) {
  // With false as the second argument the device is added but gets no start request.
  H().Plug(BusConfig(), false);
  kh::File* file = nullptr;
  CHECK_EQ(H().Open(L"", &file), STATUS_DELETE_PENDING);
  CHECK_EQ(H().Open(L"\\PIPE00", &file), STATUS_DELETE_PENDING);
}

// Each row makes exactly one step fail. The failing step's own status must come back from
// AddDevice, except for the attach, which yields no status and is reported as
// STATUS_NO_SUCH_DEVICE.
struct AddFailureCase {
  const char* name;
  NTSTATUS registerStatus, enableStatus, createStatus;
  bool attachFails;
  NTSTATUS expected;
};

// Each failing step of AddDevice undoes the ones before: the harness finds no interface left
// enabled, no link name left allocated and no device object left behind.
SCENARIO(pnp, add_device_failures_undo_every_step) {
  const AddFailureCase cases[] = {
      {"interface registration fails", STATUS_INVALID_DEVICE_REQUEST, STATUS_SUCCESS, STATUS_SUCCESS, false,
       STATUS_INVALID_DEVICE_REQUEST},
      {"interface enable fails", STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES, STATUS_SUCCESS, false,
       STATUS_INSUFFICIENT_RESOURCES},
      {"device creation fails", STATUS_SUCCESS, STATUS_SUCCESS, STATUS_INSUFFICIENT_RESOURCES, false,
       STATUS_INSUFFICIENT_RESOURCES},
      {"attaching yields no lower device", STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS, true, STATUS_NO_SUCH_DEVICE},
  };
  for (const AddFailureCase& test : cases) {
    Case(test.name);
    BusConfig config;
    config.registerInterfaceStatus = test.registerStatus;
    config.enableInterfaceStatus = test.enableStatus;
    config.createDeviceStatus = test.createStatus;
    config.attachFails = test.attachFails;
    H().Plug(config, false);
    CHECK_EQ(H().AddStatus(), test.expected);
    // The driver object heads the list of the driver's devices, so null means that no device
    // object remains.
    CHECK(H().Driver()->DeviceObject == nullptr);
    CHECK(!H().AnyInterfaceEnabled());
  }
}

SCENARIO(pnp, a_link_name_longer_than_the_record_holds_is_kept_whole) {
  BusConfig config;
  config.linkNameChars = 300;
  kh::Device* device = Plug(config);
  CHECK_EQ(device->link.size(), 300);
  // Length counts bytes, not characters: 300 characters of 2 bytes each make 600.
  CHECK_EQ(Record()->LinkName.Length, 600);
  H().RemoveDevice();
  // Disabling needs the same name that was enabled, so a name cut to fit the record would leave
  // the interface enabled here.
  CHECK(!H().InterfaceEnabled(device->link));
}

SCENARIO(pnp, query_and_cancel_stop_and_remove) {
  Plug();
  kh::File* file = Open(L"");
  struct Step {
    UCHAR minor;
    NTSTATUS control;  // what a control code gets afterwards
  };
  // Each query is followed by its own cancel, so every step starts from a known state: refused
  // after the query, served again after the cancel. The one handle stays open throughout.
  const Step steps[] = {{IRP_MN_QUERY_STOP_DEVICE, STATUS_DELETE_PENDING}, {IRP_MN_CANCEL_STOP_DEVICE, STATUS_SUCCESS},
                        {IRP_MN_QUERY_REMOVE_DEVICE, STATUS_DELETE_PENDING}, {IRP_MN_CANCEL_REMOVE_DEVICE, STATUS_SUCCESS}};
  RevisionReply reply;
  for (const Step& step : steps) {
    Case("minor " + std::to_string(step.minor));
    CHECK_EQ(H().Pnp(step.minor), STATUS_SUCCESS);
    CHECK_EQ(H().Control(file, CTL_GET_REVISION, nullptr, 0, &reply, sizeof reply).status, step.control);
  }
  H().Close(file);
}

SCENARIO(pnp, query_and_cancel_touch_no_flag_of_a_device_never_started) {
  H().Plug(BusConfig(), false);
  for (UCHAR minor : {IRP_MN_QUERY_STOP_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE}) {
    Case("minor " + std::to_string(minor));
    CHECK_EQ(H().Pnp(minor), STATUS_SUCCESS);  // the bus's answer
    CHECK(!Record()->StopPending);
    CHECK(!Record()->RemovePending);
  }
}

SCENARIO(pnp, other_requests_are_passed_down) {
  Plug();
  CHECK_EQ(H().Pnp(IRP_MN_QUERY_DEVICE_RELATIONS), STATUS_NOT_SUPPORTED);
  // IRP_MN_QUERY_DEVICE_RELATIONS has the value 7, so this line proves that the request reached
  // the bus and was not answered by the driver alone.
  CHECK_EQ(Logged("pnp minor 7"), 1);
}

SCENARIO(pnp, stop_and_restart_with_handles_open) {
  kh::Device* device = Plug();
  kh::File* in = Open(L"\\PIPE00");
  kh::File* out = Open(L"\\PIPE01");
  CHECK_EQ(H().Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
  CHECK_EQ(H().Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  CHECK_EQ(Logged("unconfigure"), 1);
  CHECK(!Record()->Started);
  std::uint8_t buffer[16] = {};
  // The handle is still open but the device is stopped, so the read must complete with a refusal
  // instead of waiting for the restart.
  kh::OperationPtr refused = H().StartRead(in, buffer, sizeof buffer);
  CHECK(refused->Wait());
  CHECK_EQ(refused->status, STATUS_DELETE_PENDING);
  // Changing the revision between stop and start shows that the restart reads the device
  // descriptor again and does not keep the old record.
  device->bus->SetRevision(0x0456);
  CHECK_EQ(H().Pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  CHECK_EQ(Record()->DeviceRevision, 0x0456);
  // One selection comes from the first start and one from the restart.
  CHECK_EQ(Logged("select 2 pipes"), 2);
  // Both handles are still counted as open although nobody reopened them.
  CHECK_EQ(Record()->OpenPipes, 2);
  // The open handles name the new configuration's pipes (the bus refuses a stale handle).
  device->bus->NextTransfer({kh::Answer::Now, 0});
  kh::OperationPtr write = H().StartWrite(out, buffer, sizeof buffer);
  CHECK(write->Wait());
  CHECK_EQ(write->status, STATUS_SUCCESS);
  CHECK_EQ(write->information, sizeof buffer);
  H().Close(in);
  H().Close(out);
  CHECK_EQ(Record()->OpenPipes, 0);
}

SCENARIO(pnp, a_restart_with_fewer_pipes_leaves_no_stale_pipe) {
  BusConfig config;
  config.descriptor = Descriptor::ThreePipes;
  kh::Device* device = Plug(config);
  kh::File* third = Open(L"\\PIPE02");
  kh::File* first = Open(L"\\PIPE00");
  CHECK_EQ(Record()->OpenPipes, 2);
  CHECK_EQ(H().Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  device->bus->SetDescriptor(Descriptor::OnePipe);
  CHECK_EQ(H().Pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
  CHECK_EQ(Record()->InterfaceCopy->NumberOfPipes, 1);
  // Of the two open handles only the one on pipe 0 still has a pipe, so the count drops from 2 to
  // 1 during the restart.
  CHECK_EQ(Record()->OpenPipes, 1);
  std::uint8_t buffer[8];
  int transfers = Logged("bulk");
  kh::OperationPtr gone = H().StartRead(third, buffer, sizeof buffer);
  CHECK(gone->Wait());
  CHECK_EQ(gone->status, STATUS_INVALID_HANDLE);
  // An unchanged count shows that the read was refused before any transfer was sent to the bus.
  CHECK_EQ(Logged("bulk"), transfers);
  device->bus->NextTransfer({kh::Answer::Short, 3});
  kh::OperationPtr kept = H().StartRead(first, buffer, sizeof buffer);
  CHECK(kept->Wait());
  CHECK_EQ(kept->information, 3);
  H().Close(third);
  H().Close(first);
  // Closing the handle whose pipe vanished must not lower the count again: it went from 2 to 1 at
  // the restart, and only the close of the first handle takes it to 0.
  CHECK_EQ(Record()->OpenPipes, 0);
}

SCENARIO(pnp, surprise_removal_with_a_read_pending) {
  kh::Device* device = Plug();
  kh::File* control = Open(L"");
  kh::File* pipe = Open(L"\\PIPE00");
  std::uint8_t buffer[64];
  device->bus->NextTransfer({kh::Answer::Never, 0});
  kh::OperationPtr read = H().StartRead(pipe, buffer, sizeof buffer);
  CHECK(!read->Done());
  CHECK_EQ(read->returned, STATUS_PENDING);
  H().Unplug();
  // Failed by the bus as the device went: a success of 0 bytes.
  CHECK(read->Wait());
  CHECK_EQ(read->status, STATUS_SUCCESS);
  CHECK_EQ(read->information, 0);
  CHECK_EQ(Logged("disconnected: 1 ended"), 1);
  CHECK(!device->removed);  // handles are still open
  kh::File* late = nullptr;
  CHECK_EQ(H().Open(L"\\PIPE00", &late), STATUS_DELETE_PENDING);
  kh::OperationPtr again = H().StartRead(pipe, buffer, sizeof buffer);
  CHECK(again->Wait());
  CHECK_EQ(again->status, STATUS_DELETE_PENDING);
  RevisionReply reply;
  CHECK_EQ(H().Control(control, CTL_GET_REVISION, nullptr, 0, &reply, sizeof reply).status, STATUS_DELETE_PENDING);
  H().Close(pipe);
  CHECK(!device->removed);
  H().Close(control);
  CHECK(device->removed);  // the remove followed the last close
  CHECK(!H().InterfaceEnabled(device->link));
}

SCENARIO(pnp, system_control_and_power_requests_are_passed_down) {
  Plug();
  CHECK_EQ(H().Send(IRP_MJ_SYSTEM_CONTROL, 0), STATUS_SUCCESS);
  // IRP_MJ_SYSTEM_CONTROL is major code 23, and IRP_MN_QUERY_POWER below is minor code 3.
  CHECK_EQ(Logged("major 23 passed to the bus"), 1);
  CHECK_EQ(H().Send(IRP_MJ_POWER, IRP_MN_QUERY_POWER), STATUS_SUCCESS);
  CHECK_EQ(Logged("power minor 3"), 1);
  // Back at the resting value of 1: neither passed-down request left its count behind.
  CHECK_EQ(Record()->IoCount, 1);
}

// How a removal comes while a read is with the bus on a pipe whose open mark another handle's
// close already cleared (two handles on one pipe, the first closed).
struct EndingCase {
  const char* name;
  void (*remove)();
};

// Remove and a surprise removal (the device still attached, as when it is failed) end every
// read the driver has with the bus, found by the transfers themselves: the bus sees no
// transfer left at the remove, and the read comes back as 0 bytes.
SCENARIO(pnp, removal_ends_a_read_on_a_pipe_another_handle_closed) {
  const EndingCase cases[] = {
      {"remove", [] { H().RemoveDevice(); }},
      {"surprise removal", [] { H().Pnp(IRP_MN_SURPRISE_REMOVAL); }},
  };
  for (const EndingCase& test : cases) {
    Case(test.name);
    kh::Device* device = Plug();
    kh::File* first = Open(L"\\PIPE00");
    kh::File* second = Open(L"\\PIPE00");
    H().Close(first);
    CHECK_EQ(Record()->BulkUsbPipeFlags[0], 0);
    std::uint8_t buffer[64];
    device->bus->NextTransfer({kh::Answer::Never, 0});
    kh::OperationPtr read = H().StartRead(second, buffer, sizeof buffer);
    CHECK(!read->Done());
    test.remove();
    CHECK(read->Wait(60000));
    CHECK_EQ(read->status, STATUS_SUCCESS);
    CHECK_EQ(read->information, 0);
    CHECK_EQ(Logged("abort pipe0 (1 ended)", device), 1);
    H().Close(second);
    H().RemoveDevice(device);
  }
}

struct StopCase {
  const char* name;
  Descriptor before, after;
  const wchar_t* pipe;
};

// A stop ends the transfers in flight before it unconfigures the device (whose pipes go with
// the configuration), so a restart, with as many pipes or fewer, finds none left behind.
SCENARIO(pnp, a_stop_ends_the_read_in_flight) {
  const StopCase cases[] = {
      {"the same pipes again", Descriptor::Good, Descriptor::Good, L"\\PIPE00"},
      {"a pipe the restart no longer has", Descriptor::ThreePipes, Descriptor::OnePipe, L"\\PIPE02"},
  };
  for (const StopCase& test : cases) {
    Case(test.name);
    BusConfig config;
    config.descriptor = test.before;
    kh::Device* device = Plug(config);
    kh::File* pipe = Open(test.pipe);
    std::uint8_t buffer[64];
    device->bus->NextTransfer({kh::Answer::Never, 0});
    kh::OperationPtr read = H().StartRead(pipe, buffer, sizeof buffer);
    CHECK(!read->Done());
    CHECK_EQ(H().Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    CHECK_EQ(H().Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    CHECK(read->Wait(60000));
    CHECK_EQ(read->information, 0);
    CHECK(Logged("abort pipe", device) >= 1);
    device->bus->SetDescriptor(test.after);
    CHECK_EQ(H().Pnp(IRP_MN_START_DEVICE), STATUS_SUCCESS);
    H().Close(pipe);
    CHECK_EQ(Record(device)->OpenPipes, 0);
    H().RemoveDevice(device);
  }
}
