// The frame of the image transfer on the status poll thread: the guard, the memory
// blocks, the progress dialog on its own thread, the passes and steps (portable, in
// image_transfer_core), the image-ready mark and the start of the imaging application.
#include "zqstart/acquisition-engine/image_transfer_win32.h"

#include <commctrl.h>
#include <process.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/com/com_handles.h"
#include "common/service-codes/service_codes.h"
#include "common/settings/settings_store.h"
#include "common/threads/short_lock.h"
#include "zqstart/acquisition-engine/dose-overlay/dose_overlay.h"
#include "zqstart/acquisition-engine/dose-overlay/overlay_rules.h"
#include "zqstart/acquisition-engine/image_transfer_core.h"
#include "zqstart/acquisition-engine/image_transfer_ids.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/device-access/sensor_state.h"
#include "zqstart/acquisition-engine/status_poll_win32.h"
#include "zqstart/device-access/request_transport.h"

using namespace sensor_state;
using namespace poll_state;
using namespace transfer_state;

namespace transfer_state {
std::atomic<std::uint8_t> TransferActive{0};
std::atomic<std::int32_t> TransferProgress{-1};
std::atomic<std::int32_t> TransferProgressMin{0};
std::atomic<std::int32_t> TransferProgressMax{100};
std::atomic<std::uint8_t> ImageReady{0};
// -1 until a dialog has seen a value (a tick never keeps -1): the first dialog of the process
// counts its still-stand from its own start, not from the tick count's zero.
std::int32_t LastProgressValue = -1;
std::uint32_t LastProgressTime = 0;
}  // namespace transfer_state

namespace {

constexpr std::uint8_t kPipeResetType = 1;

// One of the transfer's movable blocks and whether it is held locked.
struct TransferBlock {
  zqcom::GlobalBlock block;
  bool locked = false;

  void* Lock() {
    void* bytes = GlobalLock(block.Get());
    locked = bytes != nullptr;
    return bytes;
  }
  void Unlock() {
    if (locked) GlobalUnlock(block.Get());
    locked = false;
  }
};

// The read buffer and histogram counters (262,144 bytes), and the image,
// 2 x BlockSize x (Blocks + 1) bytes, for a sensor of `count` blocks of `size` bytes.
struct TransferBlocks {
  TransferBlock work, image;
  std::uint32_t count = 0, size = 0;
  std::uint32_t user = 0;  // the ticket of the transfer working in them; 0 none

  bool Fit(std::uint32_t blocks, std::uint32_t blockSize) const {
    return work.block && image.block && count == blocks && size == blockSize;
  }
  void Unlock() {
    work.Unlock();
    image.Unlock();
  }
  ~TransferBlocks() { Unlock(); }  // the owners free them once unlocked
};

// The blocks and their user, changed only under this lock. A transfer that still works in
// the blocks (a retired poll thread runs out in them) keeps them: whoever wants the blocks
// meanwhile leaves them to it and takes new ones; they are freed once it lets go of them.
ShortLock& MemoryLock() {
  static ShortLock lock;
  return lock;
}
// Never destroyed: a hung thread may still work in these while the process exits.
TransferBlocks& Memory = *new TransferBlocks;
std::vector<std::unique_ptr<TransferBlocks>>& LeftBehind = *new std::vector<std::unique_ptr<TransferBlocks>>;
std::uint32_t LastMemoryTicket = 0;

// Forgets the blocks (MemoryLock held): freed, or left to the transfer still in them.
void DropMemoryLocked() {
  if (Memory.user != 0) {
    auto left = std::make_unique<TransferBlocks>();
    std::swap(left->work, Memory.work);
    std::swap(left->image, Memory.image);
    left->user = Memory.user;
    LeftBehind.push_back(std::move(left));
  }
  Memory.Unlock();
  Memory.work.block.Reset();
  Memory.image.block.Reset();
  Memory.count = Memory.size = 0;
  Memory.user = 0;
}

struct BoxTexts {
  const char* text;  // both are string literals
  const char* caption;
};

unsigned __stdcall BoxThread(void* argument) {
  const BoxTexts texts = *static_cast<BoxTexts*>(argument);
  delete static_cast<BoxTexts*>(argument);
  MessageBoxA(nullptr, texts.text, texts.caption, MB_OK);
  return 0;
}

// How a transfer ended is told in a box on a thread of its own: the poll goes on meanwhile,
// so an exposure taken while the box shows is seen, and read.
void Box(const char* text, const char* caption) {
  auto* texts = new BoxTexts{text, caption};
  const uintptr_t thread = _beginthreadex(nullptr, 4096, BoxThread, texts, 0, nullptr);
  if (thread) {
    CloseHandle(reinterpret_cast<HANDLE>(thread));
    return;
  }
  delete texts;
  MessageBoxA(nullptr, text, caption, MB_OK);
}

// The device, the user, the status log, the progress dialog and the image folder as the
// passes and steps see them.
class ServiceTransferPort : public zq::TransferPort {
 public:
  explicit ServiceTransferPort(EnginePort& engine) : engine_(engine) {}

  // A replaced thread touches the device no more: its successor may be using it.
  bool SendCommand(std::uint8_t letter) override { return !Abandoned() && SendTransferCommand(letter) == 1; }
  std::int32_t ReadPipe(std::uint32_t count, void* buffer) override {
    return Abandoned() ? -1 : ::ReadPipe(count, buffer);
  }
  void ResetPipe() override {
    std::uint8_t envelope[5];
    DriverControl(kPipeResetType, 0, 0, 0, envelope);
  }
  void ShowBox(const char* text, const char* caption) override { Box(text, caption); }
  void LogLine(const char* line) override { engine_.AppendStatusLog(line); }
  bool Abandoned() override { return PollThreadRetired(); }
  void SetProgress(std::int32_t value) override { TransferProgress = value; }
  void AdvanceProgress() override { TransferProgress += 1; }

  bool MakeImagePath(std::string& path, std::uint16_t mode) override { return engine_.MakeImagePath(path, mode); }
  // The failure stands (in Status too) until an image file is written again: the poll's
  // clear of the messages waits for it.
  void ReportWriteFailed() override {
    EventsSent |= EVENT_IMAGE_NOT_WRITTEN;
    engine_.ReportWriteFailed();
  }
  void ReportWritten() override { EventsSent &= ~EVENT_IMAGE_NOT_WRITTEN; }
  bool MakeCopyPath(std::string& path) override;
  zq::HistogramLabels Labels() override {
    return {HighResolutionActive != 0,
            SensorFamily < kSensorModels ? SensorModelTable[SensorFamily].Name : "unknown"};
  }

 private:
  EnginePort& engine_;
};

// The two blocks for this sensor (MemoryLock held), made anew when the model's sizes
// changed or a retired transfer still works in them.
bool MakeMemory(std::uint32_t blocks, std::uint32_t blockSize) {
  if (Memory.user == 0 && Memory.Fit(blocks, blockSize)) return true;
  DropMemoryLocked();
  Memory.work.block = zqcom::GlobalBlock(GMEM_MOVEABLE | GMEM_ZEROINIT, zq::kWorkMemorySize);
  Memory.image.block =
      zqcom::GlobalBlock(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(2) * blockSize * blocks + SIZE_T(2) * blockSize);
  if (!Memory.work.block || !Memory.image.block) return false;
  Memory.count = blocks;
  Memory.size = blockSize;
  return true;
}

bool LockMemory(zq::TransferMemory& memory) {
  void* work = Memory.work.Lock();
  void* image = Memory.image.Lock();
  if (!work || !image) {
    Memory.Unlock();
    return false;
  }
  memory.Work = static_cast<std::uint8_t*>(work);
  memory.Pixels = static_cast<std::uint16_t*>(image);
  memory.PixelCapacity = size_t(Memory.size) * (Memory.count + 1);
  return true;
}

// Takes the blocks for one transfer; returns its ticket, 0 when there are none (the box
// then tells why) or the thread has been retired meanwhile.
std::uint32_t TakeMemory(std::uint32_t blocks, std::uint32_t blockSize, zq::TransferMemory& memory) {
  const char* failure = nullptr;
  {
    ShortLockHeld held(MemoryLock());
    if (PollThreadRetired()) return 0;
    if (!MakeMemory(blocks, blockSize)) {
      failure = "V870 Insufficient memory for GlobalAlloc!";
    } else if (!LockMemory(memory)) {
      failure = "V871 Insufficient lock memory!";
    } else {
      Memory.user = ++LastMemoryTicket ? LastMemoryTicket : ++LastMemoryTicket;
      return Memory.user;
    }
  }
  Box(failure, "ERROR");
  return 0;
}

// The transfer of `ticket` is done with the blocks; they stay for the next one. Blocks
// that were left to it are not the service's any more and are freed here.
void ReleaseMemory(std::uint32_t ticket) {
  ShortLockHeld held(MemoryLock());
  if (ticket == 0) return;
  if (Memory.user == ticket) {
    Memory.Unlock();
    Memory.user = 0;
    return;
  }
  LeftBehind.erase(std::remove_if(LeftBehind.begin(), LeftBehind.end(),
                                  [ticket](const std::unique_ptr<TransferBlocks>& left) { return left->user == ticket; }),
                   LeftBehind.end());
}

// Every way out before the image is stored: blocks released, dialog closed, mark cleared,
// unless the thread has been retired: then the marks and the image belong to its successor.
TransferEnd EndTransfer(std::uint32_t ticket) {
  ReleaseMemory(ticket);
  const bool published = PublishUnlessRetired([] {
    TransferProgress = -1;
    TransferActive = 0;
  });
  return published ? TransferEnd::GivenUp : TransferEnd::Abandoned;
}

void StartProgressDialog() {
  const uintptr_t thread = _beginthreadex(nullptr, 4096, TransferDlgThread, nullptr, 0, nullptr);
  if (thread) CloseHandle(reinterpret_cast<HANDLE>(thread));
}

// A new unique name for a 16-bit copy in "\kvltemp16" of the current drive.
bool ServiceTransferPort::MakeCopyPath(std::string& path) {
  CreateDirectoryA("\\kvltemp16", nullptr);
  char prefix[8];
  std::snprintf(prefix, sizeof prefix, "v%x%c", unsigned(SensorFamily), HighResolutionActive ? 'H' : 'L');
  char name[MAX_PATH];
  if (!GetTempFileNameA("\\kvltemp16\\", prefix, 0, name)) return false;
  DeleteFileA(name);
  const size_t length = std::strlen(name);
  if (length >= 3) std::memcpy(name + length - 3, "tif", 3);
  path = name;
  return true;
}

zq::ImageRoad ServiceRoad(const zq::TransferSettings& settings) {
  zq::ImageRoad road;
  road.Blocks = std::uint32_t(SensorIdentity.Blocks);
  road.SensorWidth = SensorIdentity.SensorWidth;
  road.SensorHeight = SensorIdentity.SensorHeight;
  road.DarkColumns = SensorIdentity.DarkColumns;
  road.DarkRows = SensorIdentity.DarkRows;
  road.SensorFamily = SensorFamily;
  road.LockDisable = settings.LockDisable;
  road.Options = settings.Options;
  road.Options.HighResolution = HighResolutionActive != 0;
  return road;
}

// Starts the imaging application after an image unless it (or a test program) runs.
void StartImagingApplication(EnginePort& engine) {
  if (FindWindowA("WZQMAIN", nullptr) || FindWindowA(nullptr, "WKvlTest") || FindWindowA(nullptr, "UvoTest")) return;
  const std::string program = engine.ImagingApplication();
  if (program.empty()) return;
  WriteViewerSettingInt("CCDSensor", "HwInstalled", 1);
  WriteViewerSettingInt("Preferences", "VideoLayout", 1);
  const intptr_t process = _spawnl(_P_NOWAIT, program.c_str(), "Kelvane", "Kelvane", nullptr);
  if (process != -1) CloseHandle(reinterpret_cast<HANDLE>(process));
}

void OnProgressTick(HWND dialog) {
  const std::int32_t progress = TransferProgress;
  zq::ProgressTick tick;
  {
    // After RETRY the old dialog and the new one tick side by side over the same still-stand.
    static ShortLock stillStandLock;
    ShortLockHeld held(stillStandLock);
    tick = zq::NextProgressTick(progress, LastProgressValue, LastProgressTime, GetTickCount());
  }
  if (tick.Close) {
    PostQuitMessage(0);
    EndDialog(dialog, 0);
    return;
  }
  HWND bar = GetDlgItem(dialog, IDC_TRANSFER_PROGRESS);
  const LPARAM range = MAKELPARAM(TransferProgressMin & 0xFFFF, TransferProgressMax & 0xFFFF);
  SendMessageA(bar, PBM_SETRANGE, 0, range);
  SendMessageA(bar, PBM_SETPOS, WPARAM(progress), 0);
  // RETRY shows while the progress stands still and goes again once it moves.
  HWND retry = GetDlgItem(dialog, IDC_RETRY);
  if (tick.ShowRetry) {
    ShowWindow(retry, SW_SHOW);
    SendMessageA(bar, PBM_SETRANGE, 0, range);
  } else if (IsWindowVisible(retry)) {
    ShowWindow(retry, SW_HIDE);
  }
}

void SetDialogTitle(HWND dialog) { SetWindowTextA(dialog, ServiceEnginePort().DialogTitle().c_str()); }

INT_PTR CALLBACK TransferDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetTimer(dialog, IDT_TRANSFER, 50, nullptr);
      SetDialogTitle(dialog);
      SetWindowPos(dialog, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return TRUE;
    case WM_TIMER:
      OnProgressTick(dialog);
      return TRUE;
    case WM_COMMAND:
      // Only while RETRY shows: a click queued before the progress moved on replaces nothing.
      if (wParam == IDC_RETRY && PollThread && IsWindowVisible(GetDlgItem(dialog, IDC_RETRY)))
        ReplacePollThread();
      return TRUE;
    case WM_DESTROY:
      KillTimer(dialog, IDT_TRANSFER);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

unsigned __stdcall TransferDlgThread(void*) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_TRANSFER), nullptr, TransferDlgProc, 0);
  return 0;
}

void UnlockImageMemory() {
  ShortLockHeld held(MemoryLock());
  Memory.Unlock();
}

void FreeImageMemory() {
  ShortLockHeld held(MemoryLock());
  DropMemoryLocked();
}

TransferEnd TransferImage(EnginePort& engine, const zq::TransferSettings& settings) {
  if (TransferActive.exchange(1) == 1) return TransferEnd::NotRun;
  const std::int32_t blocks = SensorIdentity.Blocks, blockSize = SensorIdentity.BlockSize;
  if (blocks <= 0 || blockSize <= 0 || std::uint32_t(blockSize) > zq::kWorkMemorySize) {
    TransferActive = 0;
    return TransferEnd::NotRun;
  }
  StartProgressDialog();
  TransferProgressMin = 0;
  TransferProgressMax = 100;
  TransferProgress = 0;
  zq::TransferMemory memory{};
  const std::uint32_t ticket = TakeMemory(std::uint32_t(blocks), std::uint32_t(blockSize), memory);
  if (!ticket) return EndTransfer(0);
  const bool high = HighResolutionActive != 0;
  TransferProgressMax = high ? blocks * 3 / 2 : blocks * 3 / 8;
  TransferProgress = 0;
  const std::uint32_t pixels = SensorIdentity.SensorWidth * SensorIdentity.SensorHeight;
  const zq::PassPlan plan{std::uint32_t(blocks), std::uint32_t(blockSize), high ? pixels : pixels / 4};

  ServiceTransferPort port(engine);
  const zq::TransferOutcome outcome = zq::RunPasses(port, plan, memory);
  if (outcome != zq::TransferOutcome::Done) return EndTransfer(ticket);
  zq::CorrectionResults results;
  const zq::ImageRoad road = ServiceRoad(settings);
  const bool stored = zq::ProcessImage(port, road, memory, results);
  if (port.Abandoned()) return EndTransfer(ticket);  // replaced meanwhile: publish nothing
  if (!stored) {
    Box(zq::kImageLostText, zq::kErrorCaption);
    return EndTransfer(ticket);
  }
  ReleaseMemory(ticket);
  const bool published = PublishUnlessRetired([&] {
    PublishCorrectionResults(results);
    TransferProgress = blocks * 19 / 10;
    ImageReady = 1;
    TransferProgress = blocks * 2;
  });
  if (!published) return TransferEnd::Abandoned;
  StartImagingApplication(engine);
  if (overlay::ShouldShow(engine.ShowExposure(), road.Options.StretchEnable))
    ShowDoseOverlay(results.DoseUsed, engine.DoseLabel().c_str());
  PublishUnlessRetired([] { TransferActive = 0; });
  if (settings.LockDisable & LOCK_DISABLE_DEBUG_PAGES) SensorMapRequest = 2;
  return TransferEnd::Done;
}
