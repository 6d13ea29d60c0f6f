/*
 * Turns the service's device calls into kernel harness calls and passes what is not the driver's
 * to the inner platform. A bit in the handle number tells the two kinds apart after Open has
 * chosen. A watcher thread plugs and unplugs the device, feeds idle time to the harness and writes
 * the log, sharing mutex_ with the calls. The mutex guards the handle and list tables but is
 * released while a transfer waits or a control code runs, so other calls can go on. Errors are
 * kept per thread for LastError.
 */
#include "driver-service/driver_device_platform.h"

#include "driver-service/driver_platform_factory.h"

#include <algorithm>
#include <cctype>
#include <cstring>

extern "C" {
#include "driver/bulkusb.h"
}

namespace {

// Real milliseconds: at 200 times speed one pause is 10 s of harness time, so 30 idle seconds take
// about three passes.
constexpr std::uint32_t kWatchMs = 50;
// The harness's clock runs this many times faster than real time: idle detection's 30 s pass
// in 150 ms, so the device idles down between the status polls and between exposures, and
// every request after it must wake it. The driver's own limits scale with it.
constexpr std::uint32_t kClockSpeed = 200;
thread_local std::uint32_t t_lastError = 0;
// Tells LastError which side to ask: Fail clears it, and Open and Control set it when they forward
// a call.
thread_local bool t_errorFromRest = false;

// The Win32 error a status reaches user mode as.
std::uint32_t ErrorOf(NTSTATUS status) {
  switch (status) {
    case STATUS_DELETE_PENDING: return 5;          // ERROR_ACCESS_DENIED
    case STATUS_INVALID_HANDLE: return 6;          // ERROR_INVALID_HANDLE
    case STATUS_INVALID_PARAMETER: return 87;      // ERROR_INVALID_PARAMETER
    case STATUS_INSUFFICIENT_RESOURCES: return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case STATUS_DEVICE_DATA_ERROR: return 23;      // ERROR_CRC
    case STATUS_CANCELLED: return 995;             // ERROR_OPERATION_ABORTED
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_OBJECT_NAME_NOT_FOUND: return 2;   // ERROR_FILE_NOT_FOUND
    // Any status not listed, STATUS_IO_TIMEOUT for one, ends up here as 31.
    default: return 31;                            // ERROR_GEN_FAILURE
  }
}

// Returns false so that a bool method can return it directly; Open drops that value with a comma
// and returns the invalid handle instead.
bool Fail(std::uint32_t error) {
  t_lastError = error;
  t_errorFromRest = false;
  return false;
}

std::string Lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char other than EOF.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The interface path user mode sees for a link name: "\??\" becomes "\\?\", in lower case.
std::string PathOf(const kh::Device* device) {
  std::string path(device->link.begin(), device->link.end());
  // Four characters replace four, so the path keeps the link name's length; Open relies on this
  // when it cuts off the suffix.
  if (path.compare(0, 4, "\\??\\") == 0) path.replace(0, 4, "\\\\?\\");
  return Lower(path);
}

bool Live(const kh::Device* device) { return device && !device->removed && !device->surpriseRemoved; }

}  // namespace

DriverDevicePlatform::DriverDevicePlatform(DevicePlatform& rest, kh::SensorAccess& sensor, RequestRecorder& recorder)
    : ForwardingDevicePlatform(rest), sensor_(sensor), recorder_(recorder) {
  kh::Harness& harness = kh::Harness::Get();
  harness.Reset();
  kh::Clock().SetSpeed(kClockSpeed);
  harness.LoadDriver(DriverEntry);
  // Read after the speed is set, so idle time is counted from here on the fast clock.
  idleTick_ = kh::Clock().Now();
  {
    kh::Lock lock(mutex_);
    FollowPlug();
  }
  // Started last, since the thread uses the loaded driver and the members set above.
  watcher_ = kh::StartThread(Watch, this);
}

DriverDevicePlatform::~DriverDevicePlatform() {
  stopping_ = true;
  // The join must come before fclose, because the watcher writes to log_ until its loop ends.
  kh::JoinThread(watcher_);
  if (log_) std::fclose(log_);
}

void DriverDevicePlatform::LogTo(const std::string& path) { log_ = std::fopen(path.c_str(), "ab"); }

void DriverDevicePlatform::Watch(void* self) {
  auto* platform = static_cast<DriverDevicePlatform*>(self);
  while (!platform->stopping_) {
    {
      kh::Lock lock(platform->mutex_);
      platform->FollowPlug();
      platform->TickIdle();
      platform->WriteLog();
    }
    // Sleeps with the mutex released, so that device calls get their turn between passes.
    kh::SleepReal(kWatchMs);
  }
}

void DriverDevicePlatform::FollowPlug() {
  kh::Harness& harness = kh::Harness::Get();
  std::uint32_t changes = 0;
  bool attached = sensor_.Attached(changes);
  kh::Device* device = harness.Current();
  // A changed value counts even if the sensor is attached again: going from 0 to 2 between two
  // looks still ends the old device, and the code below can plug in a new one.
  if (changes != plugChanges_ && Live(device)) harness.Unplug(device);  // an unplug or a replug
  plugChanges_ = changes;
  device = harness.Current();
  // With the sensor attached, a missing or fully removed device is replaced. One that is
  // surprise-removed but not yet removed is replaced only if changes is not 0.
  if (attached && !Live(device) && !(device && device->surpriseRemoved && !device->removed && changes == 0)) {
    kh::BusConfig config;
    config.sensor = &sensor_;
    // A device that may sleep in D2 with the system in S3: the driver then powers it down
    // itself whenever the last pipe closes, besides idle detection's D3.
    config.sleepState[2] = PowerDeviceD2;
    harness.Plug(config, true);
  }
}

void DriverDevicePlatform::TickIdle() {
  std::uint32_t seconds = (kh::Clock().Now() - idleTick_) / 1000;
  // Advances by whole seconds only, so the remainder carries over: after 10,450 ms it passes on 10
  // s and leaves 450 ms for the next tick.
  idleTick_ += seconds * 1000;
  kh::Harness::Get().IdleSeconds(int(seconds));
}

void DriverDevicePlatform::WriteLog() {
  if (!log_) return;
  for (kh::Device* device : kh::Harness::Get().Devices()) {
    // A device seen for the first time gets a count of 0, so its log is written from the start;
    // the reference lets the count be advanced below.
    std::size_t& logged = logged_[device];
    const std::vector<std::string> lines = device->bus->LogFrom(logged);
    for (const std::string& line : lines) std::fprintf(log_, "bus %s\n", line.c_str());
    logged += lines.size();
  }
  for (const std::string& fault : kh::TakeFaults()) std::fprintf(log_, "fault %s\n", fault.c_str());
  std::fflush(log_);
}

PlatformList DriverDevicePlatform::OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) {
  static const ZqInterfaceClassId bulk = ZQ_CLASS_I82930_BULK_INITIALIZER;
  kh::Lock lock(mutex_);
  FollowPlug();
  std::vector<std::string> paths;
  if (std::memcmp(&interfaceClass, &bulk, sizeof bulk) == 0) {
    for (kh::Device* device : kh::Harness::Get().Devices()) {
      if (Live(device) && kh::Harness::Get().InterfaceEnabled(device->link)) paths.push_back(PathOf(device));
    }
  }
  // The list is a snapshot: a device that comes or goes during enumeration does not shift the
  // indexes. A class other than bulk gets a valid but empty list.
  lists_[nextList_] = paths;
  return nextList_++;
}

EnumResult DriverDevicePlatform::InterfaceAt(PlatformList list, std::uint32_t index) {
  kh::Lock lock(mutex_);
  auto found = lists_.find(list);
  if (found == lists_.end()) return EnumResult::Failed;
  // With one path, index 0 is an Item and index 1 gives NoMoreItems; Failed is kept for an unknown
  // list.
  return index < found->second.size() ? EnumResult::Item : EnumResult::NoMoreItems;
}

bool DriverDevicePlatform::InterfacePath(PlatformList list, std::uint32_t index, std::string& path) {
  kh::Lock lock(mutex_);
  auto found = lists_.find(list);
  if (found == lists_.end() || index >= found->second.size()) return false;
  path = found->second[index];
  return true;
}

void DriverDevicePlatform::CloseInterfaceList(PlatformList list) {
  kh::Lock lock(mutex_);
  lists_.erase(list);
}

PlatformHandle DriverDevicePlatform::Open(const std::string& path, OpenForm form) {
  kh::Lock lock(mutex_);
  FollowPlug();
  std::string wanted = Lower(path);
  for (kh::Device* device : kh::Harness::Get().Devices()) {
    std::string prefix = PathOf(device);
    // A surprise-removed device still matches, so the harness decides the result of opening it.
    if (device->removed || wanted.compare(0, prefix.size(), prefix) != 0) continue;
    // Cut from the path as given, not the lower-case copy, so the suffix keeps its case.
    std::wstring suffix(path.begin() + prefix.size(), path.end());
    kh::File* file = nullptr;
    NTSTATUS status = kh::Harness::Get().Open(suffix, &file, device);
    if (!NT_SUCCESS(status)) return Fail(ErrorOf(status)), kInvalidPlatformHandle;
    // Numbers count up from 0x40000100, which carries the kOwnHandle bit that IsOwn tests.
    handles_[nextHandle_] = Handle{file, nullptr};
    return nextHandle_++;
  }
  // A USB path that matched no device ends here as not found, rather than being opened on the
  // inner platform behind the driver's back.
  if (wanted.compare(0, 8, "\\\\?\\usb#") == 0) return Fail(2), kInvalidPlatformHandle;
  PlatformHandle handle = inner_.Open(path, form);
  t_errorFromRest = true;
  return handle;
}

// The caller holds mutex_ and must not use the pointer after releasing it, since Close may erase
// the entry.
DriverDevicePlatform::Handle* DriverDevicePlatform::Find(PlatformHandle handle) {
  auto found = handles_.find(handle);
  return found == handles_.end() ? nullptr : &found->second;
}

bool DriverDevicePlatform::Transfer(PlatformHandle id, void* buffer, std::uint32_t count, std::uint32_t& moved,
                                    bool read) {
  moved = 0;
  kh::OperationPtr operation;
  int blocks = kh::DriverAllocationCount();
  {
    kh::Lock lock(mutex_);
    Handle* handle = Find(id);
    if (!handle) return Fail(6);
    operation = read ? kh::Harness::Get().StartRead(handle->file, buffer, count)
                     : kh::Harness::Get().StartWrite(handle->file, buffer, count);
    // Stored under the same lock that started the operation, so CancelIo can find it as soon as it
    // gets the mutex.
    handle->pending = operation;
  }
  // Waits without the mutex, or CancelIo could not reach the transfer; a false return just means
  // waiting again.
  while (!operation->Wait()) {
  }
  {
    kh::Lock lock(mutex_);
    // Looked up afresh because the handle may have been closed during the wait; the local
    // operation is still there for the result.
    if (Handle* handle = Find(id)) handle->pending.reset();
    // The driver's pool blocks for this transfer (its URB): a data copy would need more.
    if (log_) {
      std::fprintf(log_, "transfer %s %lu -> %lu blocks %d\n", read ? "in" : "out", (unsigned long)count,
                   (unsigned long)operation->information, kh::DriverAllocationCount() - blocks);
    }
  }
  // A failed transfer leaves moved at 0 and is not recorded.
  if (!NT_SUCCESS(operation->status)) return Fail(ErrorOf(operation->status));
  moved = std::uint32_t(operation->information);
  if (read) {
    recorder_.Read(count, moved);
  } else {
    recorder_.Write(buffer, count);
  }
  return true;
}

bool DriverDevicePlatform::Read(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved) {
  if (!IsOwn(handle)) return inner_.Read(handle, buffer, count, moved);
  return Transfer(handle, buffer, count, moved, true);
}

bool DriverDevicePlatform::Write(PlatformHandle handle, const void* buffer, std::uint32_t count,
                                 std::uint32_t& moved) {
  if (!IsOwn(handle)) return inner_.Write(handle, buffer, count, moved);
  return Transfer(handle, const_cast<void*>(buffer), count, moved, false);
}

bool DriverDevicePlatform::Control(PlatformHandle id, std::uint32_t code, void* buffer, std::uint32_t inLength,
                                   std::uint32_t outLength, std::uint32_t& returned) {
  returned = 0;
  if (!IsOwn(id)) {
    t_errorFromRest = true;
    return inner_.Control(id, code, buffer, inLength, outLength, returned);
  }
  kh::File* file;
  {
    kh::Lock lock(mutex_);
    Handle* handle = Find(id);
    if (!handle) return Fail(6);
    file = handle->file;
  }
  // Recorded before the call, so refused codes are logged too, and because the same buffer takes
  // the output and may lose the input. A non-null FsContext marks a pipe handle.
  recorder_.Control(code, static_cast<const std::uint8_t*>(buffer), inLength, file->object->FsContext != nullptr);
  kh::ControlResult result = kh::Harness::Get().Control(file, code, buffer, inLength, buffer, outLength);
  if (!NT_SUCCESS(result.status)) return Fail(ErrorOf(result.status));
  returned = std::uint32_t(result.information);
  return true;
}

bool DriverDevicePlatform::CancelIo(PlatformHandle id) {
  if (!IsOwn(id)) return inner_.CancelIo(id);
  kh::OperationPtr pending;
  {
    kh::Lock lock(mutex_);
    if (Handle* handle = Find(id)) pending = handle->pending;
  }
  // Cancels through its own copy with the mutex released; having nothing in flight counts as
  // success.
  if (pending) pending->Cancel();
  return true;
}

void DriverDevicePlatform::Close(PlatformHandle id) {
  if (!IsOwn(id)) return inner_.Close(id);
  kh::Lock lock(mutex_);
  Handle* handle = Find(id);
  // Closing a handle that is no longer in the table does nothing.
  if (!handle) return;
  kh::Harness::Get().Close(handle->file);
  handles_.erase(id);
}

std::uint32_t DriverDevicePlatform::LastError() { return t_errorFromRest ? inner_.LastError() : t_lastError; }

DevicePlatform* NewDriverDevicePlatform(DevicePlatform& rest, kh::SensorAccess& sensor, RequestRecorder& recorder,
                                        const char* log) {
  auto* platform = new DriverDevicePlatform(rest, sensor, recorder);
  // A null log leaves log_ null, and the log writes are then skipped.
  if (log) platform->LogTo(log);
  return platform;
}
