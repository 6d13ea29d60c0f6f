// A kernel of our own for running a WDM driver in a user-mode test program: the I/O manager
// (requests, stack locations, completion, cancel, buffered and direct I/O), the Plug and Play
// manager, pool with guard bytes, events and waits on a scaled clock, spin locks with the
// IRQL of each thread, the USB bus driver's helper routines and a simulated USB bus device
// with the sensor model behind it. The driver links against it through the import pointers
// of kh_imports.cpp. Every rule of the platform that a driver breaks is recorded as a fault;
// Harness::Finish() checks the state that every scenario must leave behind.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "kernel-harness/kh_platform.h"
#include "kernel-harness/sensor_access.h"
#include "kernel-harness/kh_wdm.h"
#include "common/driver-interface/driver_interface.h"
#include "sim-sensor/sim_sensor_model.h"

namespace kh {

// ---- Faults: platform rules broken, each with a text ----
void Fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::vector<std::string> TakeFaults();

// ---- The clock: harness milliseconds run `speed` times faster than real ones ----
class HarnessClock final : public SimClock {
 public:
  std::uint32_t Now() override;
  void Sleep(std::uint32_t milliseconds) override;
  void SetSpeed(std::uint32_t speed) { speed_ = speed ? speed : 1; }
  std::uint32_t RealMs(std::uint32_t harnessMs) const { return harnessMs / speed_ + 1; }
  void Restart();

 private:
  std::uint32_t speed_ = 50;
  std::uint32_t start_ = 0;
};
HarnessClock& Clock();
// Every time-out (in ms) that a wait was given since the last call.
std::vector<std::uint32_t> TakeWaitTimeouts();

// ---- IRQL of the calling thread ----
KIRQL CurrentIrql();
KIRQL RaiseIrql(KIRQL level);
void LowerIrql(KIRQL level);
void AcquireCancelLock(KIRQL* old);
void ReleaseCancelLock(KIRQL old);
// Wakes every wait so that it looks at its event again.
void SignalEvent(PKEVENT event);

// ---- Pool ----
// A pool tag from its four characters, as a memory dump shows them.
constexpr ULONG PoolTag(const char (&text)[5]) {
  return ULONG(std::uint8_t(text[0])) | ULONG(std::uint8_t(text[1])) << 8 | ULONG(std::uint8_t(text[2])) << 16 |
         ULONG(std::uint8_t(text[3])) << 24;
}
constexpr ULONG kDriverTag = PoolTag("Wdm ");
PVOID AllocatePool(SIZE_T bytes, ULONG tag);  // the harness's own blocks (link names, USBD)
void FreePool(PVOID block);
// The n-th allocation with the driver's tag from now on fails (1 the next); 0: none fails.
void FailDriverAllocation(int nth);
int DriverAllocationCount();
// True when [address, address + bytes) lies inside one live pool block.
bool PoolHolds(const void* address, std::size_t bytes);
// Leaks and writes into freed blocks; the pool starts empty again.
std::vector<std::string> TakePoolProblems();

// ---- The simulated bus ----
enum class Answer {
  Model,             // the sensor model answers at once
  Now,               // success at once, no data (or zeros)
  Later,             // as Now, but completed `value` ms later from the bus's worker
  Never,             // pending until cancelled or the pipe aborted
  NeverUncancelled,  // pending; a cancel is not honoured (until abort)
  Short,             // `value` bytes at once
  Stall,             // the endpoint stalls: USBD stall status, 0 bytes
  Error,             // a transfer error: USBD error status, 0 bytes
  InvalidParameter,  // refused at once with STATUS_INVALID_PARAMETER
};
struct Behaviour {
  Answer answer = Answer::Model;
  std::uint32_t value = 0;
};

enum class Descriptor {
  Good,         // one interface, bulk IN 0x81 then bulk OUT 0x02
  Short,        // wTotalLength beyond the bytes the device sends
  ZeroLength,   // the device sends nothing
  LengthBelow2, // a descriptor with bLength 1 inside
  PastEnd,      // the last descriptor's bLength runs past wTotalLength
  Large,        // 600 bytes in all (class descriptors after the endpoints)
  MissingEndpoint,  // the interface declares three endpoints, two follow
  ThreePipes,   // a third endpoint (interrupt IN 0x83)
  OnePipe,      // only bulk IN 0x81
  Growing,      // each read reports a longer wTotalLength than the last
};

struct BusConfig {
  Descriptor descriptor = Descriptor::Good;
  std::uint16_t deviceRevision = 0x0123;
  NTSTATUS lowerStartStatus = STATUS_SUCCESS;
  bool connected = true;
  bool enabledAfterReset = true;
  bool fillCapabilities = true;
  DEVICE_POWER_STATE sleepState[3] = {PowerDeviceD3, PowerDeviceD3, PowerDeviceD3};  // S1..S3
  std::size_t linkNameChars = 0;  // 0: the usual length
  // Failures of the I/O manager's routines that AddDevice calls.
  NTSTATUS registerInterfaceStatus = STATUS_SUCCESS;
  NTSTATUS enableInterfaceStatus = STATUS_SUCCESS;
  NTSTATUS createDeviceStatus = STATUS_SUCCESS;
  bool attachFails = false;
  DEVICE_POWER_STATE deviceWake = PowerDeviceD2;
  NTSTATUS powerRequestStatus = STATUS_PENDING;  // what PoRequestPowerIrp answers for this device
  SensorAccess* sensor = nullptr;                // null: the bus's own model
};

// A request that runs on a thread of its own (power requests may wait long in the driver).
class Pending {
 public:
  bool Wait(std::uint32_t harnessMs = 3000000);
  bool Done();
  NTSTATUS status = STATUS_PENDING;

 private:
  friend class Harness;
  Mutex mutex_;
  Condition changed_;
  bool done_ = false;
  std::uintptr_t thread_ = 0;
};
using PendingPtr = std::shared_ptr<Pending>;

class SimBus;

// ---- Devices, handles and user requests ----
struct Device {
  PDEVICE_OBJECT pdo = nullptr;    // the bus's physical device object
  PDEVICE_OBJECT top = nullptr;    // the driver's device object above it
  SimBus* bus = nullptr;
  std::wstring link;               // the interface link name
  bool surpriseRemoved = false;
  bool removed = false;
  bool removeSent = false;
  int openFiles = 0;
};

struct File {
  PFILE_OBJECT object = nullptr;
  Device* device = nullptr;
};

struct Request;
class Operation;
using OperationPtr = std::shared_ptr<Operation>;

// One request from user mode: a read, write or control code.
class Operation {
 public:
  bool Wait(std::uint32_t harnessMs = 3000000);  // true when it completed in time
  bool Done();
  void Cancel();                               // as CancelIoEx on it
  NTSTATUS status = STATUS_PENDING;
  ULONG_PTR information = 0;
  NTSTATUS returned = STATUS_PENDING;          // what the dispatch routine returned
  ULONG code = 0;

 private:
  friend OperationPtr Submit(PFILE_OBJECT file, PDEVICE_OBJECT device, UCHAR major, const Request& request);
  friend void FinalCompletion(PIRP irp);
  PIRP irp_ = nullptr;
  bool completed_ = false;
  bool dispatched_ = false;
  bool pendingReturned_ = false;
  bool checked_ = false;
  void CheckRules();
};

struct ControlResult {
  NTSTATUS status;
  ULONG_PTR information;
};

class Harness {
 public:
  static Harness& Get();
  // Fresh state for a scenario: no driver, no device, no fault.
  void Reset();
  NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry);
  PDRIVER_OBJECT Driver();

  // Plug and Play: the bus reports a new device; AddDevice, then (if `start`) the start.
  Device* Plug(const BusConfig& config = BusConfig(), bool start = true);
  Device* Current();  // the device plugged last
  std::vector<Device*> Devices();
  NTSTATUS AddStatus() const { return addStatus_; }
  NTSTATUS StartStatus() const { return startStatus_; }
  NTSTATUS Pnp(UCHAR minor, Device* device = nullptr) { return Send(IRP_MJ_PNP, minor, device); }
  // A request of the system's (no file object) to the top of the device's stack, waited for.
  NTSTATUS Send(UCHAR major, UCHAR minor, Device* device = nullptr);
  // Power requests of the power manager to the device's stack: a system or device set-power,
  // or a wait-wake, each on a thread of its own.
  PendingPtr SetSystemPower(SYSTEM_POWER_STATE state, Device* device = nullptr);
  PendingPtr SetDevicePower(DEVICE_POWER_STATE state, Device* device = nullptr);
  PendingPtr WaitWake(Device* device = nullptr);
  // Seconds of idle time pass: the idle counter rises, and once it reaches the registered
  // time the power manager asks for the registered state.
  void IdleSeconds(int seconds);
  // Surprise removal; the remove follows when the last handle closes (at once if none is open).
  void Unplug(Device* device = nullptr);
  // Query-remove and remove, as when the user stops the device.
  void RemoveDevice(Device* device = nullptr);
  // A port cycle: surprise removal, then a new device, on the Plug and Play thread.
  void CycleLater(SimBus* bus);
  // IoInvalidateDeviceState: the stack is asked for its state on the Plug and Play thread,
  // and taken down when it reports the device failed.
  void InvalidateStateLater(SimBus* bus);
  // Waits until the Plug and Play work that a port cycle started is done.
  void WaitPnpIdle();

  // The I/O manager, as user mode reaches it through the interface path + suffix.
  NTSTATUS Open(const std::wstring& suffix, File** file, Device* device = nullptr);
  void Close(File* file);
  OperationPtr StartRead(File* file, void* buffer, ULONG length);
  OperationPtr StartWrite(File* file, const void* buffer, ULONG length);
  ControlResult Control(File* file, ULONG code, const void* in, ULONG inLength, void* out, ULONG outLength);

  // The driver's I/O count as the test reads it from the device record (for the checks).
  void SetIoCountReader(LONG (*reader)(PDEVICE_OBJECT)) { ioCountReader_ = reader; }
  LONG IoCount(Device* device = nullptr);
  // Removes what is left, unloads the driver and returns every fault of the scenario: the
  // recorded ones, leaks, requests left outstanding, I/O counts off their base.
  std::vector<std::string> Finish();

  bool InterfaceEnabled(const std::wstring& link);
  bool AnyInterfaceEnabled();

  ULONG* IdleCounter() { return &idleCounter_; }
  bool IdleRegistered() const { return idleRegistered_; }

 private:
  friend PULONG RegisterIdle(ULONG conservation, ULONG performance, DEVICE_POWER_STATE state);
  void SendRemove(Device* device);
  PendingPtr PowerAsync(Device* device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
  NTSTATUS SendRequest(UCHAR major, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state, Device* device,
                       ULONG_PTR* information = nullptr);
  void PnpLater(SimBus* bus, bool cycle);
  void QueryDeviceState(Device* device);
  NTSTATUS SendPower(Device* device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);
  ULONG IdleTime() const;
  DEVICE_POWER_STATE IdleState() const;
  bool idleRequested_ = false;
  static void PnpWorker(void* self);

  DRIVER_OBJECT* driver_ = nullptr;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<std::unique_ptr<File>> files_;
  Mutex filesMutex_;  // handles open and close on the callers' threads
  NTSTATUS addStatus_ = STATUS_SUCCESS;
  NTSTATUS startStatus_ = STATUS_SUCCESS;
  LONG (*ioCountReader_)(PDEVICE_OBJECT) = nullptr;
  ULONG idleCounter_ = 0;
  bool idleRegistered_ = false;
  std::vector<std::unique_ptr<SimBus>> buses_;
  Mutex pnpMutex_;
  Condition pnpChanged_;
  int pnpWork_ = 0;
  std::vector<std::uintptr_t> pnpThreads_;
};

// ---- The simulated bus, one per plugged device ----
class SimBus {
 public:
  explicit SimBus(const BusConfig& config);
  ~SimBus();
  // Scripts the next bulk transfer, vendor request or port action (reset, enable, cycle).
  void NextTransfer(Behaviour behaviour);
  void NextVendor(Behaviour behaviour);
  void NextDescriptor(Behaviour behaviour);  // Model, Never or NeverUncancelled for the next descriptor read
  void NextPortAction(Behaviour behaviour);
  void NextPower(Behaviour behaviour);  // Now, Later, Error or Never for the next set-power
  void Wake();                          // the device signals wake: a held wait-wake ends
  // A disconnected device fails what the bus holds for it and every transfer after.
  void SetConnected(bool connected);
  void SetEnabledAfterReset(bool enabled) { config_.enabledAfterReset = enabled; }
  void SetDescriptor(Descriptor descriptor) { config_.descriptor = descriptor; }
  // Sets the bcdDevice the sensor reports from now on.
  void SetRevision(std::uint16_t revision);
  std::vector<std::string> Log();
  std::vector<std::string> LogFrom(std::size_t first);  // the lines from the first-th on
  int Count(const std::string& text);  // log lines that contain the text
  int Pending();                       // requests the bus holds
  DEVICE_POWER_STATE PowerState();     // the device's power state as the bus drives it
  ULONG PortStatus() const;

  // The bus's dispatch (its driver object's entries call these).
  NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
  void CancelRequest(PIRP irp);
  const BusConfig& Config() const { return config_; }

 private:
  enum class HeldKind { Transfer, Port, Power, WaitWake };
  struct Held {
    PIRP irp;
    HeldKind kind;
    USBD_PIPE_HANDLE pipe;  // a bulk transfer's pipe as the driver named it; null for the default pipe
    std::uint32_t due;      // harness ms; 0 never
    bool cancellable;
    bool cancelIgnored;     // a cancel came and was not honoured; an abort still ends it
    DEVICE_POWER_STATE powerTo;  // a held set-power: the state the device is in once it completes
  };
  NTSTATUS Pnp(PIRP irp, PIO_STACK_LOCATION stack);
  NTSTATUS SubmitUrb(PIRP irp, PURB urb);
  NTSTATUS ReadDescriptor(PIRP irp, PURB urb);
  NTSTATUS SelectConfiguration(PIRP irp, PURB urb);
  NTSTATUS Transfer(PIRP irp, PURB urb, bool bulk);
  NTSTATUS Respond(PURB urb, Behaviour behaviour);
  NTSTATUS Abort(PIRP irp, PURB urb);
  NTSTATUS PortRequest(PIRP irp, ULONG code);
  NTSTATUS Power(PIRP irp, PIO_STACK_LOCATION stack);
  void EndWaitWakes(NTSTATUS status);
  // Takes the held requests that `which` picks off the list; their completion is the caller's.
  template <typename Which>
  std::vector<PIRP> TakeHeld(Which which);
  // Ends the held transfers (bulk, vendor and port requests) as the bus does when the device is
  // gone or its configuration is: failed, nothing more moved. Returns how many there were.
  int EndTransfers(NTSTATUS status, USBD_STATUS usbd, const char* why);
  // Held transfers the driver never tried to end (no cancel came for them).
  int QueuedUntried();
  NTSTATUS Hold(PIRP irp, HeldKind kind, USBD_PIPE_HANDLE pipe, std::uint32_t dueMs, bool cancellable,
                DEVICE_POWER_STATE powerTo = PowerDeviceUnspecified);
  void SetPowerState(DEVICE_POWER_STATE state);
  void Finish(PIRP irp, NTSTATUS status);
  NTSTATUS Complete(PIRP irp, PURB urb, USBD_STATUS usbd, NTSTATUS status);
  int PipeOfHandle(USBD_PIPE_HANDLE handle);
  Behaviour Take(std::vector<Behaviour>& queue);
  std::vector<std::uint8_t> ConfigurationBytes() const;
  void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
  static void Worker(void* self);
  // Runs f(model, faults) on the sensor, under the lock of whoever guards it.
  template <typename F>
  void WithSensor(F&& f) {
    using Routine = typename std::remove_reference<F>::type;
    auto call = [](SimSensorModel& model, SimFaults& faults, void* context) { (*static_cast<Routine*>(context))(model, faults); };
    if (config_.sensor) {
      config_.sensor->With(call, &f);
    } else {
      Lock lock(modelMutex_);
      f(model_, faults_);
    }
  }

  BusConfig config_;
  SimFaults faults_;
  SimSensorModel model_;
  Mutex mutex_;
  Mutex modelMutex_;  // the model serves one request at a time
  Condition changed_;
  std::vector<std::string> log_;
  std::vector<Behaviour> transfers_, vendors_, descriptors_, portActions_, powers_;
  std::vector<Held> held_;
  PIRP stallHeld_ = nullptr;  // the read an uncancellable pass stall of the sensor's holds
  std::vector<USBD_PIPE_HANDLE> pipes_;  // the handles of the configuration now selected
  DEVICE_POWER_STATE power_ = PowerDeviceD0;  // a suspended device (D1-D3) takes no transfer
  std::uint32_t handleGeneration_ = 0;
  std::uint32_t descriptorReads_ = 0;
  bool enabled_ = true;
  bool stopping_ = false;
  std::uintptr_t worker_ = 0;
};

// The bus of the device a request went to.
SimBus* BusOf(PDEVICE_OBJECT pdo);

}  // namespace kh
