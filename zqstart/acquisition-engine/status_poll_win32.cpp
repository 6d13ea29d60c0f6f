// The engine in the service: the worker threads (status poll, watchdog), their start, stop
// and replacement, and the engine's port: its own device side (time, retirement, device
// access, sensor state, the transfer) and the forwarding of the rest to the service's user
// and settings ports. The put of `Enable` is in sensor_bringup_win32.cpp.
//
// Each poll and watchdog thread carries a generation number. Replacing or stopping a thread
// moves the generation on, so the old thread sees that it has been retired at its next step
// and touches nothing more; one that does not get there in time (blocked in a request that
// ignores cancelling, or in a message box) is abandoned: its handle is closed and it runs out
// by itself. It is never ended by force: a thread killed inside the C runtime's heap or file
// lock would deadlock the process at its next allocation or file open. Whoever needs the
// poll thread quiet waits as long as it makes progress, and no longer than a stall.
//
// Thread trace: when the environment variable ZQ_ENGINE_TRACE names a file, every start and
// end of a worker thread appends one line "<ms> poll|watchdog start|end|abandoned
// <generation>" to it, so tests can check that there is never a second live poll thread or
// watchdog.
#include <windows.h>
#include <process.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/settings/settings_store.h"
#include "common/threads/short_lock.h"
#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
#include "zqstart/acquisition-engine/image_transfer_win32.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/acquisition-engine/status_poll_port.h"
#include "zqstart/acquisition-engine/status_poll_win32.h"
#include "zqstart/acquisition-engine/watchdog.h"
#include "zqstart/device-access/device_discovery.h"
#include "zqstart/device-access/device_node_restart.h"
#include "zqstart/device-access/firmware_download.h"
#include "zqstart/device-access/port_census.h"
#include "zqstart/device-access/request_transport.h"
#include "zqstart/acquisition-engine/sensor_bringup_win32.h"

using namespace sensor_state;
using namespace transport_state;
using namespace bringup_state;
using namespace poll_state;
using namespace transfer_state;

namespace poll_state {
HANDLE PollThread = nullptr;
}  // namespace poll_state

namespace {

constexpr unsigned kWorkerStack = 4096;
constexpr DWORD kStallLimit = 5000;      // no progress for this long: the poll thread hangs
constexpr DWORD kRetireGrace = 2000;     // a retired thread has this long to end by itself
constexpr DWORD kWatchdogGrace = 2500;   // the watchdog checks once a second
constexpr DWORD kPauseSlice = 50;
constexpr uint32_t kSensorVendorId = 1230;

DWORD PollThreadId = 0;
HANDLE WatchdogHandle = nullptr;
DWORD WatchdogThreadId = 0;
std::atomic<uint32_t> PollGeneration{0};
std::atomic<uint32_t> WatchdogGeneration{0};
thread_local uint32_t ThreadPollGeneration = 0;      // 0: not a poll thread
thread_local uint32_t ThreadWatchdogGeneration = 0;  // 0: not a watchdog thread

HANDLE ThreadControl() {
  static HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
  return mutex;
}

// Held while the poll generation moves on and while a poll thread publishes a result, so
// that a result is either published before the retirement or not at all.
ShortLock& RetireLock() {
  static ShortLock lock;
  return lock;
}

// ThreadControl held from here to every way out of the scope.
class ThreadControlHeld {
 public:
  ThreadControlHeld() { WaitForSingleObject(ThreadControl(), INFINITE); }
  ~ThreadControlHeld() { ReleaseMutex(ThreadControl()); }
  ThreadControlHeld(const ThreadControlHeld&) = delete;
  ThreadControlHeld& operator=(const ThreadControlHeld&) = delete;
};

void TraceThread(const char* kind, const char* event, uint32_t generation) {
  static char file[MAX_PATH] = "";
  static const bool enabled = GetEnvironmentVariableA("ZQ_ENGINE_TRACE", file, sizeof file) > 0;
  if (!enabled) return;
  if (FILE* trace = std::fopen(file, "a")) {
    std::fprintf(trace, "%lu %s %s %u\n", GetTickCount(), kind, event, generation);
    std::fclose(trace);
  }
}

bool ThreadEnded(HANDLE thread, DWORD ms) { return WaitForSingleObject(thread, ms) == WAIT_OBJECT_0; }

// Something the poll thread does that shows it is not stuck.
struct PollProgress {
  uint32_t heartbeat = PollHeartbeat;
  uint32_t polls = PollOkCount;
  int32_t transfer = TransferProgress;
  bool operator!=(const PollProgress& other) const {
    return heartbeat != other.heartbeat || polls != other.polls || transfer != other.transfer;
  }
};

BOOL CALLBACK PostAnswer(HWND window, LPARAM command) {
  PostMessageA(window, WM_COMMAND, static_cast<WPARAM>(command), 0);
  return TRUE;
}

// Answers the message boxes that a thread shows (the watchdog's "V333"), so that it returns.
void AnswerThreadBoxes(DWORD threadId, WPARAM answer) {
  EnumThreadWindows(threadId, PostAnswer, static_cast<LPARAM>(answer));
}

// Cancels the synchronous request a thread is blocked in, where the platform can (Vista on).
void CancelThreadIo(HANDLE thread) {
  using CancelSynchronousIoFn = BOOL(WINAPI*)(HANDLE);
  static const auto cancel = reinterpret_cast<CancelSynchronousIoFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "CancelSynchronousIo")));
  if (cancel) cancel(thread);
}

// Gives a retired worker thread `grace` ms to end, nudging it every 100 ms, and abandons it
// when it does not; closes its handle either way.
template <typename Nudge>
void EndRetiredThread(HANDLE thread, DWORD grace, const char* kind, uint32_t generation, Nudge nudge) {
  const DWORD start = GetTickCount();
  bool ended = false;
  while (!ended && GetTickCount() - start < grace) {
    nudge();
    ended = ThreadEnded(thread, 100);
  }
  if (!ended) TraceThread(kind, "abandoned", generation);
  CloseHandle(thread);
}

// Moves the poll generation on: the running poll thread is retired from now on. Returns the
// retired generation.
uint32_t RetirePollGeneration() {
  ShortLockHeld held(RetireLock());
  return PollGeneration.fetch_add(1);
}

// Starts a worker thread of the given generation; returns its handle and id.
HANDLE StartWorker(unsigned(__stdcall* routine)(void*), uint32_t generation, DWORD& id) {
  unsigned threadId = 0;
  const auto thread = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, kWorkerStack, routine, reinterpret_cast<void*>(uintptr_t(generation)), 0, &threadId));
  id = threadId;
  return thread;
}

// Ends the poll thread (ThreadControl held): it is retired, its requests cancelled, and it
// is abandoned when it does not end in time. Clears what it may have left marked.
void EndPollThreadLocked() {
  if (!PollThread) return;
  const HANDLE thread = PollThread;
  EndRetiredThread(thread, kRetireGrace, "poll", RetirePollGeneration(), [thread] {
    CancelPendingDeviceIo();
    CancelThreadIo(thread);
  });
  PollThread = nullptr;
  PollThreadId = 0;
  UsbBusy = 0;
  TransferActive = 0;
  UnlockImageMemory();
}

void StartPollThreadLocked() {
  PollThread = StartWorker(StatusPollThread, PollGeneration.fetch_add(1) + 1, PollThreadId);
}

// Ends the watchdog (ThreadControl held), answering its "V333" box if it shows one.
void EndWatchdogLocked() {
  if (!WatchdogHandle) return;
  const DWORD id = WatchdogThreadId;
  EndRetiredThread(WatchdogHandle, kWatchdogGrace, "watchdog", WatchdogGeneration.fetch_add(1),
                   [id] { AnswerThreadBoxes(id, IDIGNORE); });
  WatchdogHandle = nullptr;
  WatchdogThreadId = 0;
}

void StartWatchdogLocked() {
  WatchdogHandle = StartWorker(WatchdogThread, WatchdogGeneration.fetch_add(1) + 1, WatchdogThreadId);
}

}  // namespace

uint32_t WorkerEnginePort::Now() { return GetTickCount(); }

void WorkerEnginePort::Pause(uint32_t ms) {
  const DWORD start = GetTickCount();
  while (!Retired()) {
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= ms) return;
    if (ThreadPollGeneration) PollHeartbeat.fetch_add(1);
    Sleep(ms - elapsed < kPauseSlice ? ms - elapsed : kPauseSlice);
  }
}

bool WorkerEnginePort::Retired() { return PollThreadRetired() || WatchdogRetired(); }

bool WorkerEnginePort::OnPollThread() { return ThreadPollGeneration != 0; }

// A retired thread touches the device no more.
bool WorkerEnginePort::OpenDevice() { return !Retired() && OpenSensorDevice(kSensorVendorId) != 0; }

void WorkerEnginePort::CloseDevice() {
  if (!Retired()) CloseSensorDevice();
}

void WorkerEnginePort::CancelDeviceIo() { CancelPendingDeviceIo(); }

bool WorkerEnginePort::RequestStatus(uint8_t reply[6]) {
  return !Retired() && PipeRequest(SENSOR_STATUS, 0, 0, kStatusRequestLength, reply) != 0;
}

bool WorkerEnginePort::RequestMapPiece(uint16_t offset, uint8_t piece[64]) {
  return !Retired() && PipeRequest(SENSOR_READ_MAP, offset, 0, kSensorMapPiece, piece) != 0;
}

bool WorkerEnginePort::RequestStatusByVendor() {
  uint8_t reply[kStatusRequestLength] = {};
  return !Retired() && VendorRequestIn(SENSOR_STATUS, 0, 0, kStatusRequestLength, reply) != 0;
}

bool WorkerEnginePort::SendWake() { return !Retired() && VendorRequestOut(SENSOR_WAKE, 0, 0, 0, nullptr) != 0; }

int WorkerEnginePort::ReadRevision(uint8_t reply[4]) {
  return Retired() ? 0 : static_cast<int>(::ReadRevision(4, reply));
}

void WorkerEnginePort::ResetDevice() {
  if (!Retired()) ResetSensorDevice();
}

void WorkerEnginePort::CyclePort() {
  if (!Retired()) DriverControl(kControlPortCycle, 0, 0, 0, nullptr);
}

unsigned WorkerEnginePort::CountConnectedSensors() {
  std::uint32_t count = 0;
  return Retired() ? 0 : ::CountConnectedSensors(&count);
}

void WorkerEnginePort::RestartDeviceNode() {
  if (!Retired()) RestartSensorDevice();
}

int WorkerEnginePort::DownloadFirmware(const std::string& path) {
  return Retired() ? 1 : ::DownloadFirmware(path.c_str());
}

bool WorkerEnginePort::BusyMarked() { return UsbBusy != 0 || TransferActive != 0; }

void WorkerEnginePort::ClearBusyMarks() {
  UsbBusy = 0;
  TransferActive = 0;
}

// The calling thread has no transfer under way when it asks, so any counted is another's.
bool WorkerEnginePort::PipeHeldElsewhere() { return PipeTransfersUnderWay != 0; }

bool WorkerEnginePort::ReadSensorIdentity() { return !Retired() && ::ReadSensorIdentity(nullptr) != 0; }

void WorkerEnginePort::ForgetIdentity() {
  if (!Retired()) ForgetSensorIdentity();
}

bool WorkerEnginePort::SendIntegrationTime(uint16_t value) { return !Retired() && ::SendIntegrationTime(value) != 0; }

bool WorkerEnginePort::SendResolution(uint8_t high) { return !Retired() && ::SendResolution(high) != 0; }

bool WorkerEnginePort::SendIdleMode(uint8_t on) { return !Retired() && ::SendIdleMode(on) != 0; }

bool WorkerEnginePort::SendNoXRayGrab() { return !Retired() && ::SendNoXRayGrab() != 0; }

void WorkerEnginePort::StoreStatusReply(const uint8_t reply[6]) { DecodeStatusReply(reply); }

uint16_t WorkerEnginePort::GetStatusWord() { return StatusWord; }

uint16_t WorkerEnginePort::GetBatteryWord() { return BatteryWord; }

void WorkerEnginePort::SetStatusWord(uint16_t value) { StatusWord = value; }

void WorkerEnginePort::SetBatteryWord(uint16_t value) { BatteryWord = value; }

void WorkerEnginePort::SetHighResolutionActive(uint16_t value) { HighResolutionActive = value; }

void WorkerEnginePort::SetDriverVersion(uint16_t value) { DriverVersion = value; }

IdentityView WorkerEnginePort::GetIdentity() {
  IdentityView id;
  id.family = SensorFamily;
  id.width = SensorIdentity.SensorWidth;
  id.height = SensorIdentity.SensorHeight;
  id.darkRows = SensorIdentity.DarkRows;
  id.darkColumns = SensorIdentity.DarkColumns;
  return id;
}

void WorkerEnginePort::StoreMapPiece(uint16_t offset, const uint8_t piece[64]) {
  if (offset + kSensorMapPiece <= kSensorMapSize) std::memcpy(SensorMap + offset, piece, kSensorMapPiece);
}

uint16_t WorkerEnginePort::MapWord(uint16_t offset) { return GetLe16(SensorMap + offset); }

bool WorkerEnginePort::TransferRunning() { return TransferActive != 0; }

bool WorkerEnginePort::IdentityFitsModel() {
  if (SensorFamily >= kSensorModels) return false;
  const SensorModel& model = SensorModelTable[SensorFamily];
  if (SensorIdentity.Blocks != model.Blocks || SensorIdentity.BlockSize != model.BlockSize) return false;
  IdentityReply identity{};
  identity.model = SensorFamily;
  identity.width = static_cast<std::uint16_t>(SensorIdentity.SensorWidth);
  identity.height = static_cast<std::uint16_t>(SensorIdentity.SensorHeight);
  identity.darkRows = SensorIdentity.DarkRows;
  identity.darkColumns = SensorIdentity.DarkColumns;
  return ::IdentityFitsModel(identity, model);
}

int32_t WorkerEnginePort::GetTransferProgress() { return TransferProgress; }

void WorkerEnginePort::SetTransferProgress(int32_t value) { TransferProgress = value; }

bool WorkerEnginePort::RecoveryBringUp() { return RecoverSensor(); }

bool WorkerEnginePort::StopPolling() {
  PollEnable = 0;
  if (OnPollThread()) return true;
  {
    const ThreadControlHeld control;
    if (!PollThread) {
      PollActive = 0;
      return true;
    }
  }
  if (WaitWhilePollMoves([] { return PollActive == 0; })) return true;
  const ThreadControlHeld control;
  EndPollThreadLocked();
  PollActive = 0;
  return false;
}

void WorkerEnginePort::StartWorkerThreads() { ::StartWorkerThreads(); }

void WorkerEnginePort::StopWorkerThreads() { ::StopWorkerThreads(); }

void WorkerEnginePort::ReplacePollThread() { ::ReplacePollThread(); }

bool WorkerEnginePort::WatchdogRetired() {
  return ThreadWatchdogGeneration != 0 && ThreadWatchdogGeneration != WatchdogGeneration;
}

OsVersion WorkerEnginePort::GetOsVersion() {
  const DWORD version = GetVersion();
  OsVersion os;
  os.ntFamily = (version & 0x80000000u) == 0;
  os.major = LOBYTE(LOWORD(version));
  os.minor = HIBYTE(LOWORD(version));
  OSVERSIONINFOA extended{};
  extended.dwOSVersionInfoSize = sizeof extended;
  if (GetVersionExA(&extended)) {
    os.extendedMajor = extended.dwMajorVersion;
    os.extendedMinor = extended.dwMinorVersion;
  }
  return os;
}

TransferEnd WorkerEnginePort::TransferImage(const zq::TransferSettings& settings) {
  return Retired() ? TransferEnd::Abandoned : ::TransferImage(*this, settings);
}

bool WorkerEnginePort::DoseOverlayShown() { return overlay_state::DoseOverlay != nullptr; }

void WorkerEnginePort::RemoveDoseOverlay() { ::RemoveDoseOverlay(); }

void WorkerEnginePort::FreeImageMemory() { ::FreeImageMemory(); }

void WorkerEnginePort::SetTrayIcon(uint16_t message, uint16_t icon) {
  if (!Retired()) user_.SetTrayIcon(message, icon);
}

void WorkerEnginePort::ShowMessage(uint16_t kind, uint16_t code) {
  if (!Retired()) user_.ShowMessage(kind, code);
}

void WorkerEnginePort::ShowBox(const char* text, const char* caption) {
  if (!Retired()) user_.ShowBox(text, caption);
}

namespace {

WorkerEnginePort* InstalledPort = nullptr;

}  // namespace

void InstallServicePorts(EngineUserPort& user, EngineSettingsPort& settings) {
  static WorkerEnginePort port(user, settings);
  InstalledPort = &port;
}

EnginePort& ServiceEnginePort() { return *InstalledPort; }

bool PollThreadRetired() { return ThreadPollGeneration != 0 && ThreadPollGeneration != PollGeneration; }

bool PublishUnlessRetired(const std::function<void()>& publish) {
  ShortLockHeld held(RetireLock());
  if (PollThreadRetired()) return false;
  publish();
  return true;
}

namespace {

// An exception that ended a worker's run: traced, and a transfer it interrupted is ended as
// every other way out of a transfer ends it (the device request it was in has already let go
// of UsbBusy on the way out).
void EndFailedRun(const char* kind, uint32_t generation, const char* what) {
  std::fprintf(stderr, "%s thread %u: %s\n", kind, generation, what);
  TraceThread(kind, "exception", generation);
  if (std::strcmp(kind, "poll") == 0 && TransferActive) {
    UnlockImageMemory();
    TransferProgress = -1;
    TransferActive = 0;
  }
}

// The life of one worker thread: its generation taken, its start and end traced. No
// exception leaves it: the failed run is ended cleanly and the thread goes on.
unsigned RunWorker(const char* kind, uint32_t& threadGeneration, void* generation,
                   void (*run)(EnginePort&)) {
  threadGeneration = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(generation));
  TraceThread(kind, "start", threadGeneration);
  EnginePort& port = ServiceEnginePort();
  for (;;) {
    try {
      run(port);
      break;
    } catch (const std::exception& e) {
      EndFailedRun(kind, threadGeneration, e.what());
    } catch (...) {
      EndFailedRun(kind, threadGeneration, "unknown exception");
    }
    if (WorkerState != 1 || port.Retired()) break;
  }
  TraceThread(kind, "end", threadGeneration);
  return 0;
}

}  // namespace

unsigned __stdcall StatusPollThread(void* generation) {
  return RunWorker("poll", ThreadPollGeneration, generation, RunStatusPoll);
}

unsigned __stdcall WatchdogThread(void* generation) {
  return RunWorker("watchdog", ThreadWatchdogGeneration, generation, RunWatchdog);
}

int StartWorkerThreads() {
  const ThreadControlHeld control;
  if (WorkerState == 1 && PollThread && WatchdogHandle) return 1;
  EndWatchdogLocked();
  if (WorkerState != 1) {
    // A poll thread that reported its end (2) or was never started (0).
    if (PollThread) {
      ThreadEnded(PollThread, kRetireGrace);
      EndPollThreadLocked();
    }
    WorkerState = 1;
  }
  if (!PollThread) StartPollThreadLocked();
  StartWatchdogLocked();
  return PollThread && WatchdogHandle ? 1 : 0;
}

void StopWorkerThreads() {
  const ThreadControlHeld control;
  if (WorkerState == 1) {
    WorkerState = 0;
    if (PollThread) {
      const HANDLE thread = PollThread;
      if (!WaitWhilePollMoves([thread] { return ThreadEnded(thread, 0); })) EndPollThreadLocked();
    }
  }
  if (PollThread) {
    CloseHandle(PollThread);
    PollThread = nullptr;
    PollThreadId = 0;
  }
  WorkerState = 2;
  EndWatchdogLocked();
}

void ReplacePollThread() {
  const ThreadControlHeld control;
  if (!PollThread || WorkerState != 1 || GetCurrentThreadId() == PollThreadId) return;
  EndPollThreadLocked();
  StartPollThreadLocked();
}

bool WaitWhilePollMoves(const std::function<bool()>& done) {
  PollProgress last;
  DWORD lastMove = GetTickCount();
  while (!done()) {
    Sleep(10);
    const PollProgress now;
    if (now != last) {
      last = now;
      lastMove = GetTickCount();
    } else if (GetTickCount() - lastMove > kStallLimit) {
      return false;
    }
  }
  return true;
}

uint32_t CallingPollGeneration() { return ThreadPollGeneration; }

bool PollGenerationRetired(uint32_t generation) { return generation != 0 && generation != PollGeneration; }

void EndStillPollThread() {
  const ThreadControlHeld control;
  EndPollThreadLocked();
}
