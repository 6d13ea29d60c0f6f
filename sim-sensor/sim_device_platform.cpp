#include "sim-sensor/sim_device_platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <sstream>

#include "common/byte-order/byte_order.h"
#include "zqstart/device-access/port_census.h"

// Open compares this without regard to case and takes whatever follows it as the name of a pipe.
const char* const SimDevicePlatform::kDevicePath =
    "\\\\?\\usb#vid_04ce&pid_07d1#sim0001#{00873fdf-61a8-11d1-aa5e-00c04fb1728b}";

namespace {

// List handles are plain markers without state behind them. They are not 0, because
// OpenInterfaceList returns 0 for a class it does not know.
constexpr PlatformList kInterfaceList = 1;
constexpr PlatformList kNodeList = 2;
constexpr char kControllerPath[] = "\\\\.\\HCD0";
constexpr char kRootHubName[] = "SIMROOTHUB";
constexpr std::uint32_t kSensorNode = 1;
// Longest wait between two looks at the script while a read hangs; without it a due line would go
// unnoticed if no other call came.
constexpr std::uint32_t kHangPollMs = 20;

// Platform error codes the driver's statuses reach user mode as.
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorAccessDenied = 5;
constexpr std::uint32_t kErrorInvalidHandle = 6;
constexpr std::uint32_t kErrorInvalidParameter = 87;
constexpr std::uint32_t kErrorNoResources = 1450;
constexpr std::uint32_t kErrorDeviceRemoved = 1617;
constexpr std::uint32_t kErrorDataError = 23;
constexpr std::uint32_t kErrorBusy = 170;

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for negative values, which a plain char above 127
  // can have.
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Hex(const void* data, std::size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < length; ++i) {
    // High half first, so the byte 0x4F becomes "4f".
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// The driver's name-to-pipe rule: the run of digits at the end of the name, never its first
// character; -1 when there is none.
long PipeNumber(const std::string& name) {
  // Characters after the last digit are dropped first, then the digits are collected backwards.
  // For "\PIPE01" end is 7 and begin 5, so "01" gives pipe 1; "7" alone gives -1, because its
  // digit is the first character.
  std::size_t end = name.size();
  while (end > 1 && !std::isdigit(static_cast<unsigned char>(name[end - 1]))) --end;
  if (end <= 1) return -1;
  std::size_t begin = end;
  while (begin > 1 && std::isdigit(static_cast<unsigned char>(name[begin - 1]))) --begin;
  return std::stol(name.substr(begin, end - begin));
}

bool Number(const std::string& text, std::uint32_t& value) {
  try {
    std::size_t used = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8. The whole word must be used up: "12ms" returns
    // false, yet value has already become 12, so callers must not use it after a false.
    value = std::uint32_t(std::stoul(text, &used, 0));
    return used == text.size();
  } catch (...) {
    return false;
  }
}

}  // namespace

SimDevicePlatform::SimDevicePlatform(SimClock& clock)
    : clock_(clock), model_(clock, faults_), start_(clock.Now()) {
  model_.PowerCycle();
}

SimDevicePlatform::~SimDevicePlatform() {
  if (log_) std::fclose(log_);
}

void SimDevicePlatform::Record(const std::string& text) {
  // Times count from the platform's construction, so a beep after 1.5 seconds is logged as "1500
  // beep".
  std::string line = std::to_string(clock_.Now() - start_) + " " + text;
  records_.push_back(line);
  if (log_) {
    std::fprintf(log_, "%s\n", line.c_str());
    // Flushed line by line, so the file can be followed while the program runs and keeps its last
    // lines if the program is killed.
    std::fflush(log_);
  }
}

std::vector<std::string> SimDevicePlatform::Records() {
  ShortLockHeld lock(mutex_);
  return records_;
}

std::vector<std::string> SimDevicePlatform::RecordsStartingWith(const std::string& prefix) {
  ShortLockHeld lock(mutex_);
  std::vector<std::string> found;
  for (const std::string& line : records_) {
    // The match starts after the time stamp, and the stamp is dropped from the result: "120 read
    // 64 -> 64" is found by "read" and returned as "read 64 -> 64".
    std::size_t text = line.find(' ') + 1;
    if (line.compare(text, prefix.size(), prefix) == 0) found.push_back(line.substr(text));
  }
  return found;
}

void SimDevicePlatform::ClearRecords() {
  ShortLockHeld lock(mutex_);
  records_.clear();
}

int SimDevicePlatform::OverlapViolations() {
  ShortLockHeld lock(mutex_);
  return overlapViolations_;
}

std::vector<std::uint16_t> SimDevicePlatform::ExpectedImage() {
  ShortLockHeld lock(mutex_);
  return model_.TestImage();
}

void SimDevicePlatform::Script(const std::string& lines) {
  ShortLockHeld lock(mutex_);
  std::istringstream in(lines);
  // Lines take effect at once and in order, except those starting with "at" or "after", which wait
  // in scheduled_ for a later Tick.
  for (std::string line; std::getline(in, line);) ApplyLine(line);
}

void SimDevicePlatform::WatchScriptFile(const std::string& path) {
  ShortLockHeld lock(mutex_);
  scriptPath_ = path;
  scriptOffset_ = 0;
  // Lines already in the file are applied before this returns, so they hold for the first device
  // call.
  Tick();
}

void SimDevicePlatform::LogTo(const std::string& path) {
  ShortLockHeld lock(mutex_);
  if (log_) std::fclose(log_);
  log_ = std::fopen(path.c_str(), "a");
}

void SimDevicePlatform::Tick() {
  if (!scriptPath_.empty()) {
    // The file is opened anew on each pass and read from the remembered offset, so lines appended
    // while the program runs are picked up. A file that does not exist yet is simply tried again
    // next time.
    if (std::FILE* file = std::fopen(scriptPath_.c_str(), "rb")) {
      std::fseek(file, scriptOffset_, SEEK_SET);
      char chunk[512];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
        scriptOffset_ += long(got);
        scriptPartial_.append(chunk, got);
      }
      std::fclose(file);
      // Only complete lines are applied. If "unpl" has been written so far, it stays in
      // scriptPartial_ until the rest and the newline arrive.
      for (std::size_t end; (end = scriptPartial_.find('\n')) != std::string::npos;) {
        std::string line = scriptPartial_.substr(0, end);
        scriptPartial_.erase(0, end + 1);
        ApplyLine(line);
      }
    }
  }
  // Taken after the file is read, so a line just read with "after 0" is due in this same pass.
  std::uint32_t now = clock_.Now() - start_;
  while (true) {
    // The signed difference keeps working when the clock wraps. Due lines run in the order they
    // were added, not by time: at 500, a line for 400 added before one for 300 runs first.
    auto due = std::find_if(scheduled_.begin(), scheduled_.end(),
                            [now](const Scheduled& item) { return std::int32_t(now - item.time) >= 0; });
    if (due == scheduled_.end()) break;
    // Copied and erased before it is applied, because the line may itself be an "at" or "after"
    // that adds to scheduled_ and invalidates the iterator.
    std::string line = due->line;
    scheduled_.erase(due);
    ApplyLine(line);
  }
}

void SimDevicePlatform::ApplyLine(const std::string& raw) {
  std::string line = raw.substr(0, raw.find('#'));
  line.erase(0, line.find_first_not_of(" \t"));
  // On a blank line the search finds nothing and npos + 1 wraps to 0, so the erase leaves an empty
  // string and the line is ignored below.
  line.erase(line.find_last_not_of(" \t\r") + 1);
  std::istringstream words(line);
  std::string verb;
  if (!(words >> verb)) return;
  std::string rest;
  std::getline(words, rest);
  std::istringstream args(rest);
  std::uint32_t number = 0;
  std::string word;
  SimSensorConfig& config = model_.config;
  if (verb == "at" || verb == "after") {
    if (!(args >> word) || !Number(word, number)) return;
    std::string delayed;
    std::getline(args, delayed);
    // With the platform 5000 ms old, "after 2000 unplug" is due at 7000, while "at 2000 unplug" is
    // already overdue and runs in the next pass of the schedule.
    std::uint32_t base = verb == "at" ? 0 : clock_.Now() - start_;
    scheduled_.push_back({base + number, delayed});
    return;
  }
  // Logged before the verb is looked at, so a misspelt verb shows in the log although it changes
  // nothing. A delayed line is logged when it runs, not when it is scheduled.
  Record("script " + line);
  if (verb == "plug") {
    Plug();
  } else if (verb == "unplug") {
    Unplug();
  } else if (verb == "replug") {
    Unplug();
    Plug();
  } else if (verb == "expose") {
    model_.Expose();
  } else if (verb == "identity" || verb == "timing") {
    while (args >> word) {
      std::size_t equals = word.find('=');
      // A bad word is skipped and the others on the line still count. Values are cut to the
      // field's width without complaint: "model=300" stores 44.
      if (equals == std::string::npos || !Number(word.substr(equals + 1), number)) continue;
      std::string key = word.substr(0, equals);
      if (key == "model") config.model = std::uint8_t(number);
      if (key == "serial") config.serial = number;
      if (key == "width") config.width = std::uint16_t(number);
      if (key == "height") config.height = std::uint16_t(number);
      if (key == "dark_rows") config.darkRows = std::uint8_t(number);
      if (key == "dark_cols") config.darkColumns = std::uint8_t(number);
      if (key == "powerup") config.powerUpMs = number;
      if (key == "warmup") config.warmUpMs = number;
      if (key == "integrate") config.integrateMs = number;
      if (key == "readout") config.readOutMs = number;
    }
  } else if (verb == "image") {
    args >> word;
    // A first word other than "constant", or none at all, switches back from the constant image.
    config.constantImage = word == "constant";
    if (config.constantImage && args >> word && Number(word, number)) config.constantValue = std::uint16_t(number);
  } else if (verb == "stall_pass") {
    SimPassStall& stall = model_.passStall;
    if (!(args >> word) || (word != "high" && word != "low")) return;
    stall.high = word == "high";
    stall.afterBytes = 0;
    stall.cancellable = true;
    // The words may come in either order: "stall_pass high nocancel 4096" stalls the high pass
    // after 4096 bytes and ignores cancellation. Left out, they mean 0 bytes and cancellable.
    while (args >> word) {
      if (word == "nocancel") stall.cancellable = false;
      if (Number(word, number)) stall.afterBytes = number;
    }
    stall.armed = true;
    // Arming a new stall also lets go of a read still held by an earlier uncancellable one.
    stallHolding_ = false;
  } else if (verb == "cut_pass") {
    SimPassCut& cut = model_.passCut;
    if (!(args >> word) || (word != "high" && word != "low")) return;
    cut.high = word == "high";
    // A missing or unreadable byte count means 0, and a missing number of passes means 1, so
    // "cut_pass low" cuts one pass at its start.
    cut.atBytes = args >> word && Number(word, number) ? number : 0;
    cut.passes = args >> word && Number(word, number) ? int(number) : 1;
  } else if (verb == "fault" || verb == "clear") {
    SimFault fault;
    if (!(args >> word)) return;
    if (verb == "clear" && word == "cut_pass") {
      model_.passCut.passes = 0;
    } else if (verb == "clear" && (word == "all" || word == "stall_pass")) {
      // Dropping stallHolding_ is what releases a read that is hanging uncancellably on the stall.
      model_.passStall.armed = stallHolding_ = false;
      if (word == "all") model_.passCut.passes = 0;
      if (word == "all") faults_.ClearAll();
    } else if (SimFaults::FromName(word, fault)) {
      if (verb == "clear") {
        faults_.Clear(fault);
      } else {
        int count = -1;
        if (args >> word && Number(word, number)) count = int(number);
        faults_.Arm(fault, count);
      }
    }
    // Wakes a hanging read so that it sees a cleared fault now instead of at its next poll.
    changed_.NotifyAll();
  } else if (args >> word && Number(word, number)) {
    // These verbs take a single number; if it cannot be read, the setting keeps its old value.
    if (verb == "battery") config.battery = std::uint8_t(number);
    if (verb == "temperature") config.temperature = std::uint16_t(number);
    if (verb == "firmware_version") config.firmwareVersion = std::uint16_t(number);
    if (verb == "revision") config.deviceRevision = std::uint16_t(number);
    if (verb == "code_rev") config.codeRevision = std::uint16_t(number);
    if (verb == "status_or") config.statusOr = std::uint16_t(number);
  }
}

void SimDevicePlatform::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  ++plugChanges_;
  // A handle opened before the unplug stays dead even after a replug, because its generation no
  // longer matches.
  ++generation_;
  model_.PowerCycle();
  changed_.NotifyAll();
}

void SimDevicePlatform::Plug() {
  if (plugged_) return;
  plugged_ = true;
  ++plugChanges_;
  ++generation_;
  model_.PowerCycle();
  // Plugging in cures Stuck, which otherwise makes every open of the sensor fail with access
  // denied.
  faults_.Clear(SimFault::Stuck);
}

SimDevicePlatform::Handle* SimDevicePlatform::Live(PlatformHandle handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) {
    lastError_ = kErrorInvalidHandle;
    return nullptr;
  }
  Handle& live = found->second;
  // Controller and hub handles belong to the host, so they outlive an unplug; control and pipe
  // handles do not. The returned pointer must not be used after a wait that lets Close erase the
  // handle.
  if ((live.kind == Kind::Control || live.kind == Kind::Pipe) && (!plugged_ || live.generation != generation_)) {
    lastError_ = kErrorDeviceRemoved;
    return nullptr;
  }
  return &live;
}

bool SimDevicePlatform::Fail(std::uint32_t error) {
  lastError_ = error;
  return false;
}

PlatformList SimDevicePlatform::OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) {
  ShortLockHeld lock(mutex_);
  Tick();
  if (std::memcmp(&interfaceClass, &ZQ_CLASS_I82930_BULK, sizeof interfaceClass) != 0) return 0;
  Record("interfaces");
  return kInterfaceList;
}

EnumResult SimDevicePlatform::InterfaceAt(PlatformList list, std::uint32_t index) {
  ShortLockHeld lock(mutex_);
  if (list != kInterfaceList) return EnumResult::Failed;
  // There is at most one interface, and its presence is judged at each call, so an unplug in the
  // middle of an enumeration ends it.
  return plugged_ && index == 0 ? EnumResult::Item : EnumResult::NoMoreItems;
}

bool SimDevicePlatform::InterfacePath(PlatformList list, std::uint32_t index, std::string& path) {
  ShortLockHeld lock(mutex_);
  if (list != kInterfaceList || !plugged_ || index != 0) return false;
  path = kDevicePath;
  return true;
}

void SimDevicePlatform::CloseInterfaceList(PlatformList) {}

PlatformHandle SimDevicePlatform::Open(const std::string& path, OpenForm form) {
  ShortLockHeld lock(mutex_);
  Tick();
  Handle handle{Kind::Control, -1, generation_};
  std::string device = Lower(kDevicePath);
  bool opened = false;
  // The census names are host objects and open whether or not the sensor is plugged in.
  if (form == OpenForm::CensusWrite) {
    if (path == kControllerPath) {
      handle.kind = Kind::Controller;
      opened = true;
    } else if (path == std::string("\\\\.\\") + kRootHubName) {
      handle.kind = Kind::Hub;
      opened = true;
    } else {
      lastError_ = kErrorFileNotFound;
    }
  } else if (!plugged_ || Lower(path).compare(0, device.size(), device) != 0) {
    lastError_ = kErrorFileNotFound;
  } else if (faults_.Active(SimFault::Stuck) || faults_.Take(SimFault::NotOpenable)) {
    lastError_ = kErrorAccessDenied;
  } else if (path.size() == device.size()) {
    opened = true;
  } else if (faults_.Take(SimFault::PipesFail)) {
    lastError_ = kErrorAccessDenied;
  } else {
    long pipe = PipeNumber(path.substr(device.size()));
    if (pipe < 0) {
      lastError_ = kErrorInvalidParameter;
    } else if (pipe >= 2) {
      lastError_ = kErrorNoResources;
    } else {
      handle.kind = Kind::Pipe;
      handle.pipe = int(pipe);
      opened = true;
    }
  }
  Record("open " + path + (opened ? " ok" : " fail"));
  if (!opened) return kInvalidPlatformHandle;
  PlatformHandle id = nextHandle_;
  // Numbers go up and closed ones are not handed out again, so a stale handle is reported as
  // invalid instead of reaching a newer one.
  nextHandle_ += 4;
  handles_[id] = handle;
  return id;
}

bool SimDevicePlatform::WaitHang(PlatformHandle id, bool cancellable, bool passStall) {
  std::uint32_t generation = generation_;
  while (true) {
    // Looked up afresh on every round, because Close may have erased the handle during the wait.
    auto handle = handles_.find(id);
    if (handle == handles_.end()) return true;
    if (cancellable && handle->second.cancelled) return true;
    // An uncancellable hang lasts until its own cause is cleared: the held stall or the
    // HangNoCancel fault. A cancellable one does not look at the faults again and ends by cancel,
    // close or a change of generation.
    if (!cancellable && !(passStall ? stallHolding_ : faults_.Active(SimFault::HangNoCancel))) return true;
    if (generation != generation_) return true;
    // Gives up the mutex while waiting, so that another thread can cancel, close or change the
    // script.
    changed_.WaitFor(mutex_, kHangPollMs);
    Tick();
  }
}

SimDevicePlatform::Handle* SimDevicePlatform::StartTransfer(PlatformHandle id, std::uint32_t count, const char* what) {
  Tick();
  Handle* handle = Live(id);
  if (!handle) return nullptr;
  if (handle->kind != Kind::Pipe) {
    Fail(kErrorInvalidHandle);
    return nullptr;
  }
  // Tested before the overlap check, so an oversized transfer is refused without counting as a
  // violation.
  if (count > MAX_BULK_TRANSFER) {
    Record(std::string(what) + " " + std::to_string(count) + " refused");
    Fail(kErrorInvalidParameter);
    return nullptr;
  }
  // Read is what sets this flag, so any transfer tried while a read hangs is counted and refused
  // as busy.
  if (transferInFlight_) {
    ++overlapViolations_;
    Record(std::string(what) + " overlap");
    Fail(kErrorBusy);
    return nullptr;
  }
  return handle;
}

bool SimDevicePlatform::Read(PlatformHandle id, void* buffer, std::uint32_t count, std::uint32_t& moved) {
  ShortLockHeld lock(mutex_);
  moved = 0;
  Handle* handle = StartTransfer(id, count, "read");
  if (!handle) return false;
  transferInFlight_ = true;
  handle->pending = true;
  // Cleared at the start, so the cancel that ended an earlier read on this handle does not end the
  // new one.
  handle->cancelled = false;
  bool stallCancellable = true;
  if (faults_.Take(SimFault::Hang)) {
    Record("read " + std::to_string(count) + " hangs");
    WaitHang(id, true, false);
  } else if (faults_.Active(SimFault::HangNoCancel)) {
    Record("read " + std::to_string(count) + " hangs uncancellable");
    WaitHang(id, false, false);
  } else if (handle->pipe == 0 && model_.TakePassStall(stallCancellable)) {
    Record("read " + std::to_string(count) + " stalls" + (stallCancellable ? "" : " uncancellable"));
    // Set only for an uncancellable stall, where WaitHang watches it; a cancellable stall waits
    // for the handle's cancelled flag instead.
    stallHolding_ = !stallCancellable;
    WaitHang(id, stallCancellable, true);
    // From here on the handle pointer may dangle, since the handle could have been closed during
    // the wait.
    stallHolding_ = false;
  } else if (handle->pipe == 0) {
    model_.BulkIn(static_cast<std::uint8_t*>(buffer), count, moved);
  }
  auto still = handles_.find(id);  // a close may have come while the read hung
  if (still != handles_.end()) still->second.pending = false;
  transferInFlight_ = false;
  Record("read " + std::to_string(count) + " -> " + std::to_string(moved));
  return true;  // a failed or cancelled transfer completes as a short one
}

bool SimDevicePlatform::Write(PlatformHandle id, const void* buffer, std::uint32_t count, std::uint32_t& moved) {
  ShortLockHeld lock(mutex_);
  moved = 0;
  Handle* handle = StartTransfer(id, count, "write");
  if (!handle) return false;
  if (faults_.Take(SimFault::Throw)) {
    Record("write throws");
    throw std::bad_alloc();
  }
  if (handle->pipe == 1) model_.BulkOut(static_cast<const std::uint8_t*>(buffer), count, moved);
  Record("write " + std::to_string(count) + " " + Hex(buffer, count < 16 ? count : 16));
  return true;
}

bool SimDevicePlatform::VendorRequest(std::uint8_t* system, std::uint32_t inLength, std::uint32_t outLength,
                                      std::uint32_t& returned) {
  if (inLength < VENDOR_REQUEST_HEADER_SIZE) return Fail(kErrorInvalidParameter);
  std::uint8_t request = system[0];
  bool in = system[1] == VENDOR_DIRECTION_IN;
  std::uint16_t value = GetLe16(system + 2), index = GetLe16(system + 4), length = GetLe16(system + 6);
  std::uint32_t needed = VENDOR_REQUEST_HEADER_SIZE + length;
  if ((in ? outLength : inLength) < needed) return Fail(kErrorInvalidParameter);
  RecordVendor(system);
  std::vector<std::uint8_t> data(system + 8, system + 8 + (in ? 0 : length));
  data.resize(length);
  std::uint16_t got = 0;
  UsbStatus status = model_.VendorControl(in, request, value, index, data.data(), length, got);
  if (status == UsbStatus::NoAnswer) {
    // The driver waits its limit, resets the device and fails the request.
    mutex_.Unlock();
    clock_.Sleep(VENDOR_REQUEST_TIMEOUT_MS);
    mutex_.Lock();
    model_.Reset();
    system[0] = WAIT_TIMED_OUT;
    Record("vendor timed out");
    return Fail(kErrorDataError);
  }
  if (status == UsbStatus::Stall) {
    Record("vendor stalled");
    return Fail(kErrorDataError);
  }
  if (in && got == 0) {
    model_.Reset();
    return Fail(kErrorDataError);
  }
  system[0] = WAIT_ANSWERED;
  if (length) PutLe16(system + 6, in ? got : length);
  if (in) std::memcpy(system + 8, data.data(), length);
  returned = in ? needed : VENDOR_REQUEST_HEADER_SIZE;
  return true;
}

bool SimDevicePlatform::CensusRequest(Kind kind, std::uint32_t code, std::uint8_t* system, std::uint32_t inLength,
                                      std::uint32_t outLength, std::uint32_t& returned) {
  std::uint32_t size = std::max(inLength, outLength);
  std::vector<std::uint8_t> name;
  // The name goes out as 16-bit characters with a 16-bit terminator, so the 10 letters take 22
  // bytes.
  for (const char* c = kRootHubName; *c; ++c) {
    name.push_back(std::uint8_t(*c));
    name.push_back(0);
  }
  name.push_back(0);
  name.push_back(0);
  Record("census " + std::to_string(code));
  if (kind == Kind::Controller && code == IOCTL_USB_GET_ROOT_HUB_NAME) {
    if (outLength < 6) return Fail(kErrorInvalidParameter);
    // The full size, 26, is stored even when the name is cut, so a caller can ask with 6 bytes,
    // read the size and ask again with enough room.
    PutLe32(system, std::uint32_t(4 + name.size()));
    std::memcpy(system + 4, name.data(), std::min<std::size_t>(name.size(), outLength - 4));
    returned = outLength;
    return true;
  }
  if (kind != Kind::Hub) return Fail(kErrorInvalidParameter);
  if (code == IOCTL_USB_GET_NODE_INFORMATION) {
    if (size < kNodeInformationSize) return Fail(kErrorInvalidParameter);
    std::memset(system, 0, kNodeInformationSize);
    system[6] = 2;  // two downstream ports
    returned = kNodeInformationSize;
    return true;
  }
  if (code == IOCTL_USB_GET_NODE_CONNECTION_INFORMATION) {
    if (size < kConnectionInformationSize) return Fail(kErrorInvalidParameter);
    std::uint32_t port = system[0] | system[1] << 8;
    // The first four bytes stay, so the reply still carries the port number the caller asked
    // about.
    std::memset(system + 4, 0, kConnectionInformationSize - 4);
    if (port == 1 && plugged_) {
      // The device descriptor begins at byte 4, which puts its vendor and product fields at 12 and
      // 14. The connection status is at 31, where 1 means connected; an empty port keeps zeros
      // throughout.
      PutLe16(system + 12, SENSOR_VENDOR_ID);
      PutLe16(system + 14, SENSOR_PRODUCT_ID);
      PutLe32(system + 31, 1);
    }
    returned = kConnectionInformationSize;
    return true;
  }
  return Fail(kErrorInvalidParameter);
}

void SimDevicePlatform::RecordVendor(const std::uint8_t* system) {
  bool in = system[1] == VENDOR_DIRECTION_IN;
  std::uint16_t length = GetLe16(system + 6);
  // At most the first 32 data bytes of an OUT request are logged, and none for an IN request,
  // since this runs before the answer.
  Record("vendor " + Hex(system, 1) + (in ? " in " : " out ") + std::to_string(GetLe16(system + 2)) + " " +
         std::to_string(GetLe16(system + 4)) + " " + std::to_string(length) +
         (in ? std::string() : " " + Hex(system + 8, length < 32 ? length : 32)));
}

void SimDevicePlatform::RecordRead(std::uint32_t count, std::uint32_t moved) {
  RecordText("read " + std::to_string(count) + " -> " + std::to_string(moved));
}

void SimDevicePlatform::RecordWrite(const void* buffer, std::uint32_t count) {
  RecordText("write " + std::to_string(count) + " " + Hex(buffer, count < 16 ? count : 16));
}

void SimDevicePlatform::RecordControl(std::uint32_t code, const std::uint8_t* input, std::uint32_t inLength,
                                      bool onPipe) {
  if (code == CTL_VENDOR_REQUEST && inLength >= VENDOR_REQUEST_HEADER_SIZE) {
    // RecordVendor expects the mutex to be held, so this branch takes it; the others go through
    // RecordText, which takes it itself.
    ShortLockHeld lock(mutex_);
    RecordVendor(input);
  } else if (code == CTL_RESET_PIPE) {
    RecordText(std::string("reset pipe") + (onPipe ? "" : " on control handle"));
  } else if (code == CTL_RESET_DEVICE) {
    RecordText("reset device");
  } else if (code == CTL_GET_REVISION || code == CTL_READ_REVISION) {
    RecordText(code == CTL_GET_REVISION ? "get revision" : "read revision");
  } else if (code == CTL_PORT_CONTROL && inLength >= 1) {
    RecordText("port " + std::to_string(input[0]));
  }
}

void SimDevicePlatform::HoldPassStall() {
  ShortLockHeld lock(mutex_);
  // Marks the stall as held for a read that waits outside Read. Its owner then polls
  // PassStallHolds, which runs the script and turns false after a clear or an unplug.
  stallHolding_ = true;
}

bool SimDevicePlatform::PassStallHolds() {
  ShortLockHeld lock(mutex_);
  Tick();
  return stallHolding_ && plugged_;
}

void SimDevicePlatform::RecordText(const std::string& text) {
  ShortLockHeld lock(mutex_);
  Record(text);
}

bool SimDevicePlatform::Control(PlatformHandle id, std::uint32_t code, void* buffer, std::uint32_t inLength,
                                std::uint32_t outLength, std::uint32_t& returned) {
  ShortLockHeld lock(mutex_);
  Tick();
  returned = 0;
  Handle* handle = Live(id);
  if (!handle) return Fail(lastError_);
  // Buffered: the driver works on a copy; the caller's buffer gets it back only on success.
  std::vector<std::uint8_t> system(std::max<std::uint32_t>(std::max(inLength, outLength), 8), 0);
  // The copy is as long as the larger of the two lengths, at least 8 bytes, and zero beyond the
  // input, so a short request can still have its header bytes looked at.
  std::memcpy(system.data(), buffer, inLength);
  // Copied because VendorRequest can release the mutex, after which the handle may be gone.
  Kind kind = handle->kind;
  bool ok = false;
  if (kind == Kind::Controller || kind == Kind::Hub) {
    ok = CensusRequest(kind, code, system.data(), inLength, outLength, returned);
  } else if (code == CTL_VENDOR_REQUEST) {
    ok = VendorRequest(system.data(), inLength, outLength, returned);
  } else if (code == CTL_RESET_PIPE) {
    Record(std::string("reset pipe") + (kind == Kind::Pipe ? "" : " on control handle"));
    // Resetting a pipe through the control handle is logged but fails as an invalid parameter.
    ok = kind == Kind::Pipe || Fail(kErrorInvalidParameter);
  } else if (code == CTL_RESET_DEVICE) {
    Record("reset device");
    // Unlike a port cycle, a reset leaves generation_ alone, so open handles go on working.
    model_.Reset();
    ok = true;
  } else if (code == CTL_GET_REVISION || code == CTL_READ_REVISION) {
    Record(code == CTL_GET_REVISION ? "get revision" : "read revision");
    if (outLength < REVISION_REPLY_SIZE) return Fail(kErrorInvalidParameter);
    PutLe16(&system[0], model_.config.deviceRevision);
    PutLe16(&system[2], DRIVER_VERSION_NUMBER);
    returned = REVISION_REPLY_SIZE;
    ok = true;
  } else if (code == CTL_PORT_CONTROL) {
    if (inLength < 1 || outLength < PORT_REPLY_SIZE) return Fail(kErrorInvalidParameter);
    Record("port " + std::to_string(system[0]));
    if (system[0] == PORT_CYCLE) {
      // The cycle makes all open sensor handles stale, including the one used for this request,
      // which itself still succeeds. plugChanges_ stays as it is, because the sensor was not
      // unplugged.
      ++generation_;
      model_.PowerCycle();
      changed_.NotifyAll();
    }
    PutLe32(&system[0], plugged_ ? USBD_PORT_ENABLED | USBD_PORT_CONNECTED : 0);
    system[4] = 0;
    returned = PORT_REPLY_SIZE;
    ok = true;
  } else {
    Fail(kErrorInvalidParameter);
  }
  if (ok) std::memcpy(buffer, system.data(), std::min(returned, outLength));
  return ok;
}

bool SimDevicePlatform::CancelIo(PlatformHandle id) {
  ShortLockHeld lock(mutex_);
  auto found = handles_.find(id);
  if (found == handles_.end()) return true;
  Record("cancel");
  // Marks a read that is under way; a cancel that comes before the read starts has no lasting
  // effect, and an uncancellable hang ignores the mark.
  if (found->second.pending) found->second.cancelled = true;
  changed_.NotifyAll();
  return true;
}

void SimDevicePlatform::Close(PlatformHandle id) {
  ShortLockHeld lock(mutex_);
  // A read hanging on this handle finds it missing at its next poll and then ends. Closing the
  // same handle twice logs once.
  if (handles_.erase(id)) Record("close");
}

std::uint32_t SimDevicePlatform::LastError() {
  ShortLockHeld lock(mutex_);
  return lastError_;
}

bool SimDevicePlatform::WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) {
  out.clear();
  // A character outside ASCII becomes one question mark, so the output has as many characters as
  // the input.
  for (std::size_t i = 0; i < length; ++i) out += text[i] < 0x80 ? char(text[i]) : '?';
  return true;
}

PlatformList SimDevicePlatform::OpenNodeList() {
  ShortLockHeld lock(mutex_);
  Record("nodes");
  return kNodeList;
}

EnumResult SimDevicePlatform::NodeAt(PlatformList list, std::uint32_t index) {
  ShortLockHeld lock(mutex_);
  if (list != kNodeList) return EnumResult::Failed;
  // The root hub is node 0 and is there at all times; the sensor is node 1 while plugged in.
  std::uint32_t nodes = plugged_ ? 2 : 1;
  return index < nodes ? EnumResult::Item : EnumResult::NoMoreItems;
}

bool SimDevicePlatform::NodeClassHidden(PlatformList, std::uint32_t) { return false; }

PropertyResult SimDevicePlatform::NodeProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                                               std::vector<std::uint8_t>& buffer, std::uint32_t& required) {
  ShortLockHeld lock(mutex_);
  if (list != kNodeList) return PropertyResult::Failed;
  // The root hub has a friendly name; the sensor's node only a device description.
  std::string text;
  if (index == 0 && property == kNodeFriendlyName) text = "USB Root Hub";
  if (index == kSensorNode && property == kNodeDeviceDesc) text = "ZqUsbDrv Sensor";
  if (text.empty()) return PropertyResult::Failed;
  // Counts the terminator, so "USB Root Hub" needs 13 bytes. The count is set before the size
  // check, and a caller told that its buffer is too small can enlarge it and ask again.
  required = std::uint32_t(text.size() + 1);
  if (buffer.size() < required) return PropertyResult::InsufficientBuffer;
  std::memcpy(buffer.data(), text.c_str(), required);
  return PropertyResult::Ok;
}

bool SimDevicePlatform::SetNodeStateChange(PlatformList list, std::uint32_t index, std::uint32_t stateChange) {
  ShortLockHeld lock(mutex_);
  // Accepted even while the sensor is unplugged, since disabling the node unplugs it and enabling
  // has to bring it back.
  if (list != kNodeList || index != kSensorNode) return false;
  pendingNodeChange_ = stateChange;
  return true;
}

void SimDevicePlatform::CallNodeInstaller(PlatformList, std::uint32_t) {
  ShortLockHeld lock(mutex_);
  if (pendingNodeChange_ == kNodeDisable) {
    Record("node disable ZqUsbDrv Sensor");
    Unplug();
  } else if (pendingNodeChange_ == kNodeEnable) {
    Record("node enable ZqUsbDrv Sensor");
    Plug();
  }
  // The change noted by SetNodeStateChange is used up here, so a second call without a new one
  // does nothing.
  pendingNodeChange_ = 0;
}

void SimDevicePlatform::CloseNodeList(PlatformList) {}

void SimDevicePlatform::Beep() {
  ShortLockHeld lock(mutex_);
  Record("beep");
}

// Sleeps without taking the mutex, so other threads can use the device meanwhile.
void SimDevicePlatform::Pause(std::uint32_t milliseconds) { clock_.Sleep(milliseconds); }

void SimDevicePlatform::WithModel(void (*routine)(SimSensorModel&, SimFaults&, void*), void* context) {
  ShortLockHeld lock(mutex_);
  Tick();
  // Runs with the mutex held, so the routine must not call back into methods here that lock it.
  routine(model_, faults_, context);
}

bool SimDevicePlatform::Plugged(std::uint32_t& changes) {
  ShortLockHeld lock(mutex_);
  Tick();
  // The count reveals a quick replug that the return value hides: unplugging and plugging in again
  // adds 2, although both calls return true.
  changes = plugChanges_;
  return plugged_;
}

std::uint32_t SimDevicePlatform::TickCount() { return clock_.Now(); }

PlatformThread SimDevicePlatform::StartThread(void (*routine)(void*), void* argument) {
  return SimStartThread(routine, argument);
}

void SimDevicePlatform::JoinThread(PlatformThread thread) { SimJoinThread(thread); }
