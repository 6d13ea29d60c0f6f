// The simulated USB bus device: the physical device object below the driver, answering URBs,
// port requests, Plug and Play and power for one sensor, with the USB-level sensor model
// behind it. Requests it holds (later, never) wait in one list with their pipe; the worker
// thread completes the later ones at DISPATCH_LEVEL, as a bus driver's DPC would.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel-harness/kernel_harness.h"
#include "kernel-harness/kh_internals.h"

namespace kh {

namespace {

// Bit 7 of an endpoint address is the direction: 0x81 is endpoint 1 towards the host, 0x02 is
// endpoint 2 towards the device.
constexpr std::uint8_t kEndpointIn = 0x81;
constexpr std::uint8_t kEndpointOut = 0x02;
constexpr std::uint8_t kEndpointInterrupt = 0x83;
// Fills the buffer of a read that is answered without the sensor model (Now, Short, and the ones
// completed later). Data of a write is left as it is.
constexpr std::uint8_t kDataPattern = 0x5A;

void Put(std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> more) {
  bytes.insert(bytes.end(), more);
}

// Appends a 7-byte endpoint descriptor. The packet size is one byte with a zero high byte, so 255
// is the largest it can express. The interval is 10 for an interrupt endpoint (type 3) and 0
// otherwise. SelectConfiguration reads offsets 2, 3, 4 and 6 back from this layout.
void Endpoint(std::vector<std::uint8_t>& bytes, std::uint8_t address, std::uint8_t type, std::uint8_t packet) {
  Put(bytes, {7, USB_ENDPOINT_DESCRIPTOR_TYPE, address, type, packet, 0, std::uint8_t(type == 3 ? 10 : 0)});
}

// Class descriptors that pad the configuration to `total` bytes.
void PadTo(std::vector<std::uint8_t>& bytes, std::size_t total) {
  while (bytes.size() < total) {
    // A descriptor's length is one byte, so the padding comes in pieces of at most 255: from 32
    // bytes to 600 it adds 255, 255 and 58. A descriptor needs at least its two header bytes, so a
    // gap of one byte is overshot by one.
    std::size_t length = std::min<std::size_t>(255, total - bytes.size());
    if (length < 2) length = 2;
    bytes.push_back(std::uint8_t(length));
    bytes.push_back(0x24);
    bytes.resize(bytes.size() + length - 2, 0);
  }
}

// Entered with the system's cancel spin lock held, as for every WDM cancel routine; CancelRequest
// releases it.
VOID NTAPI CancelRoutine(PDEVICE_OBJECT device, PIRP irp) { BusOf(device)->CancelRequest(irp); }

// The low two bits of an endpoint's attributes are its transfer type, with the same numbers as
// USBD_PIPE_TYPE: 2 is bulk, 3 is interrupt.
USBD_PIPE_TYPE PipeTypeOf(std::uint8_t attributes) { return USBD_PIPE_TYPE(attributes & 3); }

// The URBs that move something to or from the device itself, which a suspended or
// disconnected device cannot take (the others are the host's own bookkeeping).
bool ReachesDevice(USHORT function) {
  return function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE || function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER ||
         function == URB_FUNCTION_VENDOR_DEVICE || function == URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT;
}

}  // namespace

// The extension of a bus device object starts with a pointer to its SimBus. The driver object is
// compared first, because the extension of another driver's device has a different layout; such a
// device, or null, gives null.
SimBus* BusOf(PDEVICE_OBJECT pdo) {
  if (!pdo || pdo->DriverObject != BusDriverObject()) return nullptr;
  return *static_cast<SimBus**>(pdo->DeviceExtension);
}

// The configured revision goes to the bus's own model, while the power cycle goes to whichever
// sensor WithSensor picks. A sensor handed in through the config is therefore power-cycled by each
// new bus but keeps its own revision. The worker starts last, when the state it reads is set.
SimBus::SimBus(const BusConfig& config) : config_(config), model_(Clock(), faults_) {
  model_.config.deviceRevision = config.deviceRevision;
  WithSensor([](SimSensorModel& model, SimFaults&) { model.PowerCycle(); });
  enabled_ = config.connected;
  worker_ = StartThread(Worker, this);
}

// The worker looks at stopping_ under the mutex between two requests, so one that it is completing
// is finished before the join returns. The lock must be released before the join, since the worker
// needs it to leave its loop.
SimBus::~SimBus() {
  {
    Lock lock(mutex_);
    stopping_ = true;
    changed_.NotifyAll();
  }
  JoinThread(worker_);
}

// Takes mutex_ itself, so code that already holds it (Hold, CancelRequest) pushes its line to log_
// directly. Text beyond 199 characters is cut.
void SimBus::Note(const char* format, ...) {
  char text[200];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Lock lock(mutex_);
  log_.push_back(text);
}

std::vector<std::string> SimBus::Log() {
  Lock lock(mutex_);
  return log_;
}

// With five lines logged, 3 gives the last two and 5 gives none, so a test can keep the size of
// the log before a step and read just what the step added.
std::vector<std::string> SimBus::LogFrom(std::size_t first) {
  Lock lock(mutex_);
  if (first >= log_.size()) return {};
  return std::vector<std::string>(log_.begin() + first, log_.end());
}

int SimBus::Count(const std::string& text) {
  Lock lock(mutex_);
  return int(std::count_if(log_.begin(), log_.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Counts every kind of held request, so a wait-wake that the driver keeps with the bus counts too,
// not just transfers.
int SimBus::Pending() {
  Lock lock(mutex_);
  return int(held_.size());
}

DEVICE_POWER_STATE SimBus::PowerState() {
  Lock lock(mutex_);
  return power_;
}

void SimBus::SetPowerState(DEVICE_POWER_STATE state) {
  Lock lock(mutex_);
  power_ = state;
}

// The flag changes before the held requests are ended, so that a transfer submitted from one of
// their completion routines is refused instead of being held on a device that is gone. Held power
// requests and wait-wakes stay where they are.
void SimBus::SetConnected(bool connected) {
  config_.connected = connected;
  if (!connected) EndTransfers(STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, "disconnected");
}

void SimBus::NextTransfer(Behaviour behaviour) {
  Lock lock(mutex_);
  transfers_.push_back(behaviour);
}

void SimBus::NextVendor(Behaviour behaviour) {
  Lock lock(mutex_);
  vendors_.push_back(behaviour);
}

void SimBus::NextDescriptor(Behaviour behaviour) {
  Lock lock(mutex_);
  descriptors_.push_back(behaviour);
}

void SimBus::NextPortAction(Behaviour behaviour) {
  Lock lock(mutex_);
  portActions_.push_back(behaviour);
}

// Scripted answers are used up in the order they were queued, one per request. An empty queue
// gives the default answer, Model, which the callers treat as ordinary behaviour.
Behaviour SimBus::Take(std::vector<Behaviour>& queue) {
  Lock lock(mutex_);
  if (queue.empty()) return Behaviour();
  Behaviour next = queue.front();
  queue.erase(queue.begin());
  return next;
}

// A disconnected port reports 0 whatever enabled_ says; the flag itself is kept and shows again
// after a reconnect.
ULONG SimBus::PortStatus() const {
  if (!config_.connected) return 0;
  return USBD_PORT_CONNECTED | (enabled_ ? USBD_PORT_ENABLED : 0);
}

// Builds the configuration descriptor that the device would send, deformed as the configured kind
// asks. The normal one is 32 bytes: configuration 9, interface 9, two endpoints of 7. Both
// ReadDescriptor and SelectConfiguration use it, so the pipes that are checked at selection match
// the bytes the driver was given.
std::vector<std::uint8_t> SimBus::ConfigurationBytes() const {
  std::vector<std::uint8_t> bytes;
  Descriptor kind = config_.descriptor;
  std::uint8_t endpoints = kind == Descriptor::ThreePipes || kind == Descriptor::MissingEndpoint ? 3
                           : kind == Descriptor::OnePipe                                        ? 1
                                                                                                : 2;
  Put(bytes, {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, 1, 1, 0, 0x80, 50});
  Put(bytes, {9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, endpoints, 0xFF, 0, 0, 0});
  // The stray byte lands at offset 18, where the first endpoint would start. A parser that steps
  // by the length field meets a length of 1 there, less than a descriptor's own header.
  if (kind == Descriptor::LengthBelow2) bytes.push_back(1);
  Endpoint(bytes, kEndpointIn, USB_ENDPOINT_TYPE_BULK, 64);
  if (kind != Descriptor::OnePipe) Endpoint(bytes, kEndpointOut, USB_ENDPOINT_TYPE_BULK, 64);
  if (kind == Descriptor::ThreePipes) Endpoint(bytes, kEndpointInterrupt, USB_ENDPOINT_TYPE_INTERRUPT, 8);
  // The last descriptor is a 7-byte endpoint, so this is its length field. In the 32-byte
  // configuration it sits at offset 25 and now claims 32 bytes, up to offset 57.
  if (kind == Descriptor::PastEnd) bytes[bytes.size() - 7] = 0x20;
  if (kind == Descriptor::Large) PadTo(bytes, 600);
  // descriptorReads_ goes up after each configuration read, so the first read sees 600 bytes, the
  // second 700 and the third 800. A length learnt from one read is already too small for the next.
  if (kind == Descriptor::Growing) PadTo(bytes, 600 + 100 * descriptorReads_);
  // For Short the header claims 40 bytes while 32 are sent. The total is stored low byte first:
  // 600 becomes 0x58, 0x02.
  std::size_t total = bytes.size() + (kind == Descriptor::Short ? 8 : 0);
  bytes[2] = std::uint8_t(total);
  bytes[3] = std::uint8_t(total >> 8);
  if (kind == Descriptor::ZeroLength) bytes.clear();
  return bytes;
}

// ---- Dispatch ----

NTSTATUS SimBus::Dispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
      ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
      if (code == IOCTL_INTERNAL_USB_SUBMIT_URB) return SubmitUrb(irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
      return PortRequest(irp, code);
    }
    case IRP_MJ_PNP:
      return Pnp(irp, stack);
    case IRP_MJ_POWER:
      return Power(irp, stack);
    default: {
      // A request the bus does not handle is completed with the status it arrived with. The status
      // is read first, because the IRP may be freed once it is completed.
      NTSTATUS status = irp->IoStatus.Status;
      Note("major %u passed to the bus", stack->MajorFunction);
      Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
      return status;
    }
  }
}

// Every minor function ends in the one Finish at the bottom, and the status is returned from the
// local variable since the IRP is no longer the bus's by then. Unknown minors keep the status they
// came with.
NTSTATUS SimBus::Pnp(PIRP irp, PIO_STACK_LOCATION stack) {
  NTSTATUS status = STATUS_SUCCESS;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      Note("pnp start");
      status = config_.lowerStartStatus;
      enabled_ = config_.connected;
      SetPowerState(PowerDeviceD0);  // a device is started in D0
      break;
    case IRP_MN_QUERY_CAPABILITIES: {
      PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
      Note("pnp capabilities");
      if (caps->Size != sizeof(DEVICE_CAPABILITIES) || caps->Version != 1) Fault("a capabilities record without its size and version");
      // With fillCapabilities off the record stays as the driver prepared it and the request keeps
      // its incoming status, as if the bus did not know the request.
      if (!config_.fillCapabilities) {
        status = irp->IoStatus.Status;
        break;
      }
      caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
      for (int s = 0; s < 3; ++s) caps->DeviceState[PowerSystemSleeping1 + s] = config_.sleepState[s];
      caps->DeviceState[PowerSystemHibernate] = PowerDeviceD3;
      caps->DeviceState[PowerSystemShutdown] = PowerDeviceD3;
      caps->DeviceWake = config_.deviceWake;
      caps->SystemWake = PowerSystemSleeping3;
      caps->Removable = TRUE;
      break;
    }
    case IRP_MN_REMOVE_DEVICE: {
      Note("pnp remove");
      EndWaitWakes(STATUS_NO_SUCH_DEVICE);
      // The function driver ends its own transfers before it lets the remove go down: those
      // it tried to cancel and the bus kept are the bus's to give back now.
      int left = QueuedUntried();
      // The count above has to come before this call, which empties the list it looks at. Port
      // requests are ended here as well but are not part of that count.
      EndTransfers(STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE, "removed");
      if (left) Fault("the remove reached the bus with %d of the driver's transfers still queued", left);
      for (PIRP power : TakeHeld([](const Held& held) { return held.kind == HeldKind::Power; })) {
        Finish(power, STATUS_NO_SUCH_DEVICE);
      }
      break;
    }
    case IRP_MN_SURPRISE_REMOVAL: Note("pnp surprise removal"); break;
    case IRP_MN_STOP_DEVICE: Note("pnp stop"); break;
    case IRP_MN_QUERY_STOP_DEVICE: Note("pnp query stop"); break;
    case IRP_MN_CANCEL_STOP_DEVICE: Note("pnp cancel stop"); break;
    case IRP_MN_QUERY_REMOVE_DEVICE: Note("pnp query remove"); break;
    case IRP_MN_CANCEL_REMOVE_DEVICE: Note("pnp cancel remove"); break;
    default:
      Note("pnp minor %u", stack->MinorFunction);
      status = irp->IoStatus.Status;
      break;
  }
  Finish(irp, status);
  return status;
}

void SimBus::Finish(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// The transfer length is the stack's to write only for a transfer that ran: one refused before
// it reached the device keeps the length it was asked for, as on the real stack.
NTSTATUS SimBus::Complete(PIRP irp, PURB urb, USBD_STATUS usbd, NTSTATUS status) {
  // The URB is written before the IRP is completed, because the driver's completion routine may
  // read or free it. Information is 0 even for a transfer that moved data: the byte count travels
  // in the URB's TransferBufferLength.
  if (urb) urb->UrbHeader.Status = usbd;
  irp->IoStatus.Information = 0;
  Finish(irp, status);
  return status;
}

// Checks that the header lies in a live pool block before it reads the length from it. A URB
// shorter than that length records a fault but is still processed, while one outside the pool is
// refused without being touched.
NTSTATUS SimBus::SubmitUrb(PIRP irp, PURB urb) {
  if (!urb || !PoolHolds(urb, sizeof(struct _URB_HEADER))) {
    Fault("a URB that is no live pool block was submitted");
    return Complete(irp, nullptr, 0, STATUS_INVALID_PARAMETER);
  }
  if (!PoolHolds(urb, urb->UrbHeader.Length)) Fault("a URB shorter than its header's length");
  if (ReachesDevice(urb->UrbHeader.Function)) {
    // Comes before the power check, so a device that is both suspended and disconnected answers as
    // gone, and no fault is recorded against the driver for it.
    if (!config_.connected) {
      Note("refused: not connected");
      return Complete(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    DEVICE_POWER_STATE power = PowerState();
    if (power != PowerDeviceD0) {
      // A suspended port moves nothing: the driver must have the device in D0 first.
      Fault("a request to the device reached the bus with the device in D%d", int(power) - 1);
      // PowerDeviceD0 has the value 1, hence the subtraction: PowerDeviceD2 is 3 and prints as D2.
      Note("refused: suspended in D%d", int(power) - 1);
      return Complete(irp, urb, USBD_STATUS_NOT_ACCESSED, STATUS_DEVICE_POWERED_OFF);
    }
  }
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return ReadDescriptor(irp, urb);
    case URB_FUNCTION_SELECT_CONFIGURATION: return SelectConfiguration(irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return Transfer(irp, urb, true);
    case URB_FUNCTION_VENDOR_DEVICE: return Transfer(irp, urb, false);
    case URB_FUNCTION_ABORT_PIPE: return Abort(irp, urb);
    case URB_FUNCTION_RESET_PIPE: {
      int pipe = PipeOfHandle(urb->UrbPipeRequest.PipeHandle);
      Note("reset pipe%d", pipe);
      if (pipe < 0) return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
      return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    }
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      Note("clear feature %u endpoint 0x%02x", urb->UrbControlFeatureRequest.FeatureSelector,
           urb->UrbControlFeatureRequest.Index);
      return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
    default:
      Note("urb function 0x%04x refused", urb->UrbHeader.Function);
      return Complete(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_NOT_SUPPORTED);
  }
}

// Answers a device or configuration descriptor read. Of the scripted answers just the two that
// never complete have an effect; any other is taken from the queue and the read is answered as
// usual.
NTSTATUS SimBus::ReadDescriptor(PIRP irp, PURB urb) {
  auto& request = urb->UrbControlDescriptorRequest;
  ULONG length = request.TransferBufferLength;
  void* buffer = request.TransferBuffer;
  if (length && !PoolHolds(buffer, length)) Fault("a descriptor read into a buffer smaller than its length %lu", (unsigned long)length);
  Behaviour behaviour = Take(descriptors_);
  if (behaviour.answer == Answer::Never || behaviour.answer == Answer::NeverUncancelled) {
    Note("descriptor read unanswered");
    // Held with a null pipe, which matches no bulk pipe, so an abort does not end it. A cancel
    // does if it is honoured; otherwise the read waits for a disconnect, a remove or a change of
    // configuration.
    return Hold(irp, HeldKind::Transfer, nullptr, 0, behaviour.answer == Answer::Never);
  }
  std::vector<std::uint8_t> bytes;
  const char* kind = "device";
  std::uint16_t revision = 0;
  WithSensor([&](SimSensorModel& model, SimFaults&) { revision = model.config.deviceRevision; });
  if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
    bytes = {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x00, 0x02, 0, 0, 0, 64, std::uint8_t(SENSOR_VENDOR_ID),
             std::uint8_t(SENSOR_VENDOR_ID >> 8), std::uint8_t(SENSOR_PRODUCT_ID), std::uint8_t(SENSOR_PRODUCT_ID >> 8),
             std::uint8_t(revision), std::uint8_t(revision >> 8), 1, 2, 3, 1};
  } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    kind = "configuration";
    bytes = ConfigurationBytes();
    ++descriptorReads_;
  } else {
    Note("descriptor type %u refused", request.DescriptorType);
    return Complete(irp, urb, USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL);
  }
  // A device sends no more than it is asked for and no more than it has: a 9-byte request gets
  // just the configuration header, a 255-byte request gets all 32 bytes. The driver learns the
  // count from TransferBufferLength.
  ULONG moved = std::min<ULONG>(length, ULONG(bytes.size()));
  // A buffer that is too small has already been recorded as a fault; the copy is skipped when it
  // would leave the block, so the harness's own memory stays intact.
  if (moved && PoolHolds(buffer, moved)) std::memcpy(buffer, bytes.data(), moved);
  request.TransferBufferLength = moved;
  urb->UrbControlTransfer.TransferFlags |= USBD_TRANSFER_DIRECTION_IN;
  Note("descriptor %s %lu -> %lu", kind, (unsigned long)length, (unsigned long)moved);
  return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

// Gives the index in the selected configuration, or -1. Handles of an earlier selection are no
// longer in pipes_, which is how a stale handle is noticed.
int SimBus::PipeOfHandle(USBD_PIPE_HANDLE handle) {
  Lock lock(mutex_);
  for (std::size_t i = 0; i < pipes_.size(); ++i) {
    if (pipes_[i] == handle) return int(i);
  }
  return -1;
}

NTSTATUS SimBus::SelectConfiguration(PIRP irp, PURB urb) {
  auto& select = urb->UrbSelectConfiguration;
  // A configuration that goes closes its pipes: their transfers must have been ended first.
  int left = EndTransfers(STATUS_CANCELLED, USBD_STATUS_CANCELED, "configuration changed");
  if (left) Fault("the configuration changed with %d of the driver's transfers still queued", left);
  // A null descriptor puts the device in its unconfigured state: no pipe handle is valid until the
  // next selection.
  if (!select.ConfigurationDescriptor) {
    Note("unconfigure");
    Lock lock(mutex_);
    pipes_.clear();
    return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
  }
  std::vector<std::uint8_t> bytes = ConfigurationBytes();
  PUSBD_INTERFACE_INFORMATION info = &select.Interface;
  // The endpoints of the first interface, as the device describes them.
  std::vector<const std::uint8_t*> endpoints;
  // Starts after the configuration and interface descriptors (9 + 9 bytes) and steps by each
  // length field. A length below 2 ends the walk instead of looping. For MissingEndpoint this
  // finds two endpoints although the interface declares three, so a selection with two pipes is
  // the one that passes.
  for (std::size_t at = 18; at + 7 <= bytes.size() && bytes[at] >= 2; at += bytes[at]) {
    if (bytes[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE) endpoints.push_back(&bytes[at]);
  }
  // Must precede the loop that fills Pipes: the driver sized that array for NumberOfPipes, and
  // more endpoints than that would be written past its end.
  if (info->NumberOfPipes != endpoints.size()) {
    Fault("select-configuration with %lu pipes for an interface of %u endpoints", (unsigned long)info->NumberOfPipes,
          unsigned(endpoints.size()));
    return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
  }
  std::string sizes;
  {
    Lock lock(mutex_);
    // The generation is part of each handle, so no handle is repeated by the next selection. Pipe
    // 1 is 0x10000101 in the first configuration and 0x10000201 in the second, and the first is
    // refused after the second selection.
    ++handleGeneration_;
    pipes_.clear();
    select.ConfigurationHandle = reinterpret_cast<USBD_CONFIGURATION_HANDLE>(ULONG_PTR(0x30000000u | handleGeneration_));
    info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(ULONG_PTR(0x20000000u | handleGeneration_));
    info->Class = 0xFF;
    for (std::size_t i = 0; i < endpoints.size(); ++i) {
      USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
      pipe.EndpointAddress = endpoints[i][2];
      pipe.PipeType = PipeTypeOf(endpoints[i][3]);
      pipe.MaximumPacketSize = endpoints[i][4];
      pipe.Interval = endpoints[i][6];
      pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(ULONG_PTR(0x10000000u | (handleGeneration_ << 8) | i));
      pipes_.push_back(pipe.PipeHandle);
      // MaximumTransferSize is the one pipe field that the driver fills in; it is logged so that a
      // test can check it.
      sizes += (i ? " " : "") + std::to_string(pipe.MaximumTransferSize);
    }
  }
  Note("select %u pipes max %s", unsigned(endpoints.size()), sizes.c_str());
  return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

// Where a transfer's data lies: the caller's memory through the MDL (direct I/O), or the
// driver's own buffer for control transfers.
static std::uint8_t* TransferData(PURB urb, ULONG length) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  if (!length) return nullptr;
  if (transfer.TransferBufferMDL) {
    PMDL mdl = transfer.TransferBufferMDL;
    if (mdl->ByteCount < length) Fault("a transfer of %lu bytes on an MDL of %lu", (unsigned long)length, (unsigned long)mdl->ByteCount);
    return static_cast<std::uint8_t*>(mdl->MappedSystemVa);
  }
  if (!PoolHolds(transfer.TransferBuffer, length)) Fault("a transfer of %lu bytes into a smaller buffer", (unsigned long)length);
  return static_cast<std::uint8_t*>(transfer.TransferBuffer);
}

// Serves bulk transfers and vendor requests alike. Flags, length and buffer are read through the
// bulk structure for both, which works because the two URB layouts have these fields at the same
// offsets. The answer comes from the script, from a fault of the sensor, or from the model, and
// decides whether the request is held or completed at once.
NTSTATUS SimBus::Transfer(PIRP irp, PURB urb, bool bulk) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  bool in = transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
  ULONG length = transfer.TransferBufferLength;
  int pipe = -1;
  USBD_PIPE_HANDLE handle = bulk ? transfer.PipeHandle : nullptr;
  Behaviour behaviour;
  if (bulk) {
    pipe = PipeOfHandle(handle);
    if (pipe < 0) {
      Fault("a bulk transfer with a stale or unknown pipe handle");
      return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    }
    if (length > 65536) Fault("a bulk transfer of %lu bytes, above the pipe's maximum", (unsigned long)length);
    // Taken after the handle check, so a transfer refused for its handle does not use up a
    // scripted answer.
    behaviour = Take(transfers_);
    bool cancellable = true, hangs = false;
    if (behaviour.answer == Answer::Model && in) {
      WithSensor([&](SimSensorModel& model, SimFaults& faults) {
        // Asked for reads without a scripted answer, so a fault set on the sensor waits for the
        // next read that the model would serve. When the Hang fault applies, the pass stall is not
        // consulted and cancellable stays true.
        hangs = faults.Take(SimFault::Hang) || model.TakePassStall(cancellable);
      });
    }
    if (hangs) {
      behaviour.answer = cancellable ? Answer::Never : Answer::NeverUncancelled;
      if (config_.sensor) {
        config_.sensor->Record("read " + std::to_string(length) + (cancellable ? " stalls" : " stalls uncancellable"));
        // An uncancellable stall lasts as long as the sensor says. stallHeld_ tells the worker
        // which request to complete once PassStallHolds turns false; it is set only when
        // config_.sensor exists, which the worker relies on when it dereferences the sensor.
        if (!cancellable) {
          config_.sensor->HoldPassStall();
          stallHeld_ = irp;
        }
      }
    }
    // "mdl": the data goes straight to or from the caller's memory.
    Note("bulk %s pipe%d %lu%s", in ? "in" : "out", pipe, (unsigned long)length, transfer.TransferBufferMDL ? " mdl" : "");
  } else {
    auto& vendor = urb->UrbControlVendorClassRequest;
    behaviour = Take(vendors_);
    bool silent = false;
    if (behaviour.answer == Answer::Model) {
      WithSensor([&](SimSensorModel&, SimFaults& faults) { silent = faults.Take(SimFault::VendorTimeout); });
    }
    if (silent) behaviour.answer = Answer::Never;
    Note("vendor %02x %s %u %u %lu", vendor.Request, in ? "in" : "out", vendor.Value, vendor.Index, (unsigned long)length);
  }
  // Called for its checks alone: a transfer that is held or refused must have a large enough
  // buffer too, and Respond may never run for it.
  TransferData(urb, length);
  switch (behaviour.answer) {
    case Answer::Later: return Hold(irp, HeldKind::Transfer, handle, Clock().Now() + behaviour.value, true);
    case Answer::Never: return Hold(irp, HeldKind::Transfer, handle, 0, true);
    case Answer::NeverUncancelled: return Hold(irp, HeldKind::Transfer, handle, 0, false);
    case Answer::InvalidParameter:
      return Complete(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    default: break;
  }
  NTSTATUS status = Respond(urb, behaviour);
  // Here STATUS_PENDING is no result of a transfer but Respond's sign that the sensor stays
  // silent, so the request waits for a cancel, an abort or the end of the device.
  if (status == STATUS_PENDING) return Hold(irp, HeldKind::Transfer, handle, 0, true);  // the sensor gives no answer
  return Complete(irp, urb, urb->UrbHeader.Status, status);
}

// Fills in a transfer's answer; STATUS_PENDING when the sensor gives none.
NTSTATUS SimBus::Respond(PURB urb, Behaviour behaviour) {
  auto& transfer = urb->UrbBulkOrInterruptTransfer;
  bool in = transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN;
  ULONG length = transfer.TransferBufferLength;
  std::uint8_t* data = TransferData(urb, length);
  ULONG moved = 0;
  NTSTATUS status = STATUS_SUCCESS;
  urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
  switch (behaviour.answer) {
    case Answer::Now:
      moved = length;
      if (in && data) std::memset(data, kDataPattern, length);
      break;
    case Answer::Short:
      // Never more than was asked for: a value of 100 on a 64-byte transfer moves 64.
      moved = std::min<ULONG>(length, behaviour.value);
      if (in && data) std::memset(data, kDataPattern, moved);
      break;
    case Answer::Stall:
      urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
      status = STATUS_UNSUCCESSFUL;
      break;
    case Answer::Error:
      urb->UrbHeader.Status = USBD_STATUS_DEV_NOT_RESPONDING;
      status = STATUS_DEVICE_DATA_ERROR;
      break;
    default: {
      UsbStatus answer = UsbStatus::Ok;
      bool bulk = urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
      auto& vendor = urb->UrbControlVendorClassRequest;
      WithSensor([&](SimSensorModel& model, SimFaults&) {
        if (bulk) {
          std::uint32_t got = 0;
          answer = in ? model.BulkIn(data, length, got) : model.BulkOut(data, length, got);
          moved = got;
        } else {
          std::uint16_t got = 0;
          answer = model.VendorControl(in, vendor.Request, vendor.Value, vendor.Index, data, std::uint16_t(length), got);
          moved = got;
        }
      });
      // Leaves before the length is written, so a held transfer keeps the length it was submitted
      // with until something ends it.
      if (answer == UsbStatus::NoAnswer) return STATUS_PENDING;
      if (answer == UsbStatus::Stall) {
        if (!bulk && config_.sensor) config_.sensor->Record("vendor stalled");
        urb->UrbHeader.Status = USBD_STATUS_STALL_PID;
        status = STATUS_UNSUCCESSFUL;
        moved = 0;
      }
    }
  }
  transfer.TransferBufferLength = moved;
  return status;
}

// Parks a request in held_. Even an uncancellable one gets the cancel routine, so that
// CancelRequest can record the attempt. Once marked pending, the request must be answered with
// STATUS_PENDING, also when it has been completed right here.
NTSTATUS SimBus::Hold(PIRP irp, HeldKind kind, USBD_PIPE_HANDLE pipe, std::uint32_t dueMs, bool cancellable,
                      DEVICE_POWER_STATE powerTo) {
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelRoutine);
  // A cancel that came before the routine was set did not call it, so the flag is looked at
  // afterwards. Getting the routine back means that no cancel is running it, and the request is
  // ended here without entering the list.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    Complete(irp, static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1),
             USBD_STATUS_CANCELED, STATUS_CANCELLED);
    return STATUS_PENDING;
  }
  Lock lock(mutex_);
  held_.push_back(Held{irp, kind, pipe, dueMs, cancellable, false, powerTo});
  // Logged under the same lock as the list entry, so a test that sees the line also finds the
  // request held.
  log_.push_back(dueMs ? "held until later" : cancellable ? "held" : "held, not cancellable");
  changed_.NotifyAll();
  return STATUS_PENDING;
}

// Argument1 is a URB only for the submit-URB code. Port, power and Plug and Play requests keep
// other parameters there, so for them the result is null.
static PURB UrbOf(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) return nullptr;
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) return nullptr;
  return static_cast<PURB>(stack->Parameters.Others.Argument1);
}

// Ends a held request as cancelled: no bytes moved.
static void EndCancelled(PIRP irp) {
  PURB urb = UrbOf(irp);
  if (urb) {
    if (!PoolHolds(urb, sizeof(struct _URB_HEADER))) Fault("a held request's URB was freed before the request ended");
    urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  Kh_IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Ends the request if it may be cancelled, otherwise just notes the attempt. The completion runs
// after both locks are released, because the driver's completion routine may submit to this bus
// again. A request that is no longer in the list belongs to whoever took it off.
void SimBus::CancelRequest(PIRP irp) {
  bool mine = false;
  {
    Lock lock(mutex_);
    for (auto held = held_.begin(); held != held_.end(); ++held) {
      if (held->irp != irp) continue;
      if (held->cancellable) {
        held_.erase(held);
        mine = true;
        log_.push_back("cancelled");
      } else {
        // The system has already cleared the cancel routine, so TakeHeld can't get it back from
        // this request. The flag tells it that the cancel is over and the request may still be
        // taken.
        held->cancelIgnored = true;
        log_.push_back("cancel ignored");
      }
      break;
    }
  }
  ReleaseCancelLock(irp->CancelIrql);
  if (mine) EndCancelled(irp);
}

// Getting the cancel routine back is what gives the right to complete a request; when a cancel has
// claimed it first, the request is left in the list for that cancel. The caller completes the
// returned requests outside the mutex.
template <typename Which>
std::vector<PIRP> SimBus::TakeHeld(Which which) {
  std::vector<PIRP> taken;
  Lock lock(mutex_);
  for (auto held = held_.begin(); held != held_.end();) {
    // A request whose cancel routine is already running is the cancel's to end.
    if (which(*held) && (IoSetCancelRoutine(held->irp, nullptr) || held->cancelIgnored)) {
      // The worker must not go on watching a stall whose request is about to be completed by the
      // caller.
      if (held->irp == stallHeld_) stallHeld_ = nullptr;
      taken.push_back(held->irp);
      held = held_.erase(held);
    } else {
      ++held;
    }
  }
  return taken;
}

int SimBus::QueuedUntried() {
  Lock lock(mutex_);
  return int(std::count_if(held_.begin(), held_.end(),
                           [](const Held& held) { return held.kind == HeldKind::Transfer && !held.cancelIgnored; }));
}

int SimBus::EndTransfers(NTSTATUS status, USBD_STATUS usbd, const char* why) {
  std::vector<PIRP> ended = TakeHeld([](const Held& held) { return held.kind == HeldKind::Transfer || held.kind == HeldKind::Port; });
  if (ended.empty()) return 0;
  Note("%s: %u ended", why, unsigned(ended.size()));
  // Completion routines run at DISPATCH_LEVEL here, as they would from a bus driver's DPC, so a
  // driver routine that needs a lower level shows itself.
  KIRQL old = RaiseIrql(DISPATCH_LEVEL);
  for (PIRP irp : ended) {
    PURB urb = UrbOf(irp);
    if (urb) urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;  // it ran and was cut
    Complete(irp, urb, usbd, status);
  }
  LowerIrql(old);
  return int(ended.size());
}

NTSTATUS SimBus::Abort(PIRP irp, PURB urb) {
  USBD_PIPE_HANDLE handle = urb->UrbPipeRequest.PipeHandle;
  int pipe = PipeOfHandle(handle);
  if (pipe < 0) {
    Fault("an abort with a stale or unknown pipe handle");
    return Complete(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
  }
  // Only what was queued on this very pipe: a handle of another configuration names another pipe.
  std::vector<PIRP> ended =
      TakeHeld([handle](const Held& held) { return held.kind == HeldKind::Transfer && held.pipe == handle; });
  Note("abort pipe%d (%u ended)", pipe, unsigned(ended.size()));
  // The transfers are completed before the abort itself, so by the time the driver sees the abort
  // succeed, those taken off the pipe have been given back.
  for (PIRP held : ended) EndCancelled(held);
  return Complete(irp, urb, USBD_STATUS_SUCCESS, STATUS_SUCCESS);
}

NTSTATUS SimBus::PortRequest(PIRP irp, ULONG code) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (code == IOCTL_INTERNAL_USB_GET_PORT_STATUS) {
    auto* status = static_cast<PULONG>(stack->Parameters.Others.Argument1);
    *status = PortStatus();
    Note("port status -> %lu", (unsigned long)*status);
    return Complete(irp, nullptr, 0, STATUS_SUCCESS);
  }
  const char* name = code == IOCTL_INTERNAL_USB_RESET_PORT    ? "reset"
                     : code == IOCTL_INTERNAL_USB_ENABLE_PORT ? "enable"
                     : code == IOCTL_INTERNAL_USB_CYCLE_PORT  ? "cycle"
                                                              : nullptr;
  if (!name) {
    Note("internal code 0x%lx refused", (unsigned long)code);
    return Complete(irp, nullptr, 0, STATUS_NOT_SUPPORTED);
  }
  Behaviour behaviour = Take(portActions_);
  Note("port %s", name);
  // Comes before the connection check, so a scripted Never holds the request even on a
  // disconnected device. Other scripted answers make no difference to a port request.
  if (behaviour.answer == Answer::Never) return Hold(irp, HeldKind::Port, nullptr, 0, true);
  if (!config_.connected) return Complete(irp, nullptr, 0, STATUS_NO_SUCH_DEVICE);
  if (code == IOCTL_INTERNAL_USB_RESET_PORT) {
    WithSensor([](SimSensorModel& model, SimFaults&) { model.Reset(); });
    // With enabledAfterReset off, the port stays disabled after a reset that itself reports
    // success; an enable request or a new start turns it on again.
    enabled_ = config_.enabledAfterReset;
  } else if (code == IOCTL_INTERNAL_USB_ENABLE_PORT) {
    enabled_ = true;
  }
  // Completed before the cycle is scheduled, because the cycle removes the very device that this
  // request was sent to.
  NTSTATUS status = Complete(irp, nullptr, 0, STATUS_SUCCESS);
  if (code == IOCTL_INTERNAL_USB_CYCLE_PORT) Harness::Get().CycleLater(this);
  return status;
}

void SimBus::SetRevision(std::uint16_t revision) {
  WithSensor([revision](SimSensorModel& model, SimFaults&) { model.config.deviceRevision = revision; });
}

void SimBus::NextPower(Behaviour behaviour) {
  Lock lock(mutex_);
  powers_.push_back(behaviour);
}

// Handles wait-wake, system power and device power. Only a device set-power changes power_, the
// state against which SubmitUrb checks each request to the device.
NTSTATUS SimBus::Power(PIRP irp, PIO_STACK_LOCATION stack) {
  if (!PowerStarted(irp)) Fault("a power request reached the bus without PoStartNextPowerIrp above it");
  Kh_PoStartNextPowerIrp(irp);
  if (stack->MinorFunction == IRP_MN_WAIT_WAKE) {
    Note("wait wake held");
    // No due time: it ends through Wake with success, through the remove with an error, or through
    // a cancel.
    return Hold(irp, HeldKind::WaitWake, nullptr, 0, true);
  }
  if (stack->MinorFunction != IRP_MN_SET_POWER) {
    Note("power minor %u", stack->MinorFunction);
    Finish(irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  if (stack->Parameters.Power.Type == SystemPowerState) {
    Note("set power system S%d", int(stack->Parameters.Power.State.SystemState) - 1);
    Finish(irp, STATUS_SUCCESS);
    return STATUS_SUCCESS;
  }
  // Taken before the request is logged: a test that waits for the log line and then queues
  // the next answer must never have it taken by this request.
  Behaviour behaviour = Take(powers_);
  DEVICE_POWER_STATE to = stack->Parameters.Power.State.DeviceState;
  Note("set power device D%d", int(to) - 1);
  // A power-down takes effect as it arrives, a power-up once it has completed.
  bool down = to >= PowerDeviceD1 && to <= PowerDeviceD3;
  switch (behaviour.answer) {
    case Answer::Later:
      if (down) SetPowerState(to);
      // A power-up leaves power_ alone until the worker completes it. Going from D2 to D0 with a
      // delay of 200, a transfer sent within those 200 ms is still refused as suspended in D2.
      return Hold(irp, HeldKind::Power, nullptr, Clock().Now() + behaviour.value, true, to);
    case Answer::Never:
      if (down) SetPowerState(to);
      return Hold(irp, HeldKind::Power, nullptr, 0, true, to);
    case Answer::Error:
      // A failed request leaves the power state as it was, for a power-down as well.
      Finish(irp, STATUS_UNSUCCESSFUL);
      return STATUS_UNSUCCESSFUL;
    default:
      // Set before the completion, so a completion routine that submits a transfer at once already
      // finds the device in D0.
      if (to >= PowerDeviceD0 && to <= PowerDeviceD3) SetPowerState(to);
      Finish(irp, STATUS_SUCCESS);
      return STATUS_SUCCESS;
  }
}

void SimBus::EndWaitWakes(NTSTATUS status) {
  for (PIRP irp : TakeHeld([](const Held& held) { return held.kind == HeldKind::WaitWake; })) {
    Note("wait wake ended");
    Finish(irp, status);
  }
}

void SimBus::Wake() { EndWaitWakes(STATUS_SUCCESS); }

// Completes held requests whose time has come, one per round. It holds the mutex while it searches
// and gives it up to complete, since Respond's callers and completion routines may need it.
// Requests due together go in list order, not by their due times.
void SimBus::Worker(void* self) {
  SimBus* bus = static_cast<SimBus*>(self);
  bus->mutex_.Lock();
  while (!bus->stopping_) {
    PIRP due = nullptr;
    DEVICE_POWER_STATE powerTo = PowerDeviceUnspecified;
    // A pass stall the sensor no longer holds ends as a transfer of no bytes.
    bool stallEnded = bus->stallHeld_ && !bus->config_.sensor->PassStallHolds();
    for (auto held = bus->held_.begin(); held != bus->held_.end(); ++held) {
      if (stallEnded && held->irp == bus->stallHeld_) {
        due = held->irp;
        bus->held_.erase(held);
        bus->stallHeld_ = nullptr;
        break;
      }
      // A due time of 0 means never, so it is excluded before the comparison with the clock.
      if (held->due && held->due <= Clock().Now()) {
        due = held->irp;
        powerTo = held->kind == HeldKind::Power ? held->powerTo : PowerDeviceUnspecified;
        bus->held_.erase(held);
        break;
      }
    }
    if (stallEnded && !due) bus->stallHeld_ = nullptr;  // it ended otherwise (an abort)
    if (!due) {
      // The wait is bounded because neither the passing of a due time nor the end of a pass stall
      // notifies changed_.
      bus->changed_.WaitFor(bus->mutex_, 5);
      continue;
    }
    bus->mutex_.Unlock();
    // Taken off the list: whoever takes a request off completes it, a cancel included.
    IoSetCancelRoutine(due, nullptr);
    KIRQL old = RaiseIrql(DISPATCH_LEVEL);
    PURB urb = UrbOf(due);
    NTSTATUS status = STATUS_SUCCESS;
    if (urb && !stallEnded) {
      // A delayed transfer succeeds in full with the fill pattern for reads; the sensor model is
      // not asked and does not see the data of a delayed write.
      status = bus->Respond(urb, Behaviour{Answer::Now, 0});
    } else if (urb) {
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    }
    // Only a power-up is left to do here, as a power-down took effect on arrival. It precedes the
    // completion, so the driver's routine finds the device awake.
    if (powerTo == PowerDeviceD0) bus->SetPowerState(powerTo);
    bus->Note("completed later");
    bus->Complete(due, urb, urb ? urb->UrbHeader.Status : 0, status);
    LowerIrql(old);
    bus->mutex_.Lock();
  }
  bus->mutex_.Unlock();
}

}  // namespace kh
