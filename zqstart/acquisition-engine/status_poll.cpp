// Minimal stand-in of the status poll until the engine's own lands: the flags and the
// worker thread protocol (PollEnable/PollActive, WorkerState), no sensor conversation.
#include "zqstart/acquisition-engine/status_poll.h"

#include <process.h>

std::atomic<uint16_t> WorkerState{0};
std::atomic<int32_t> PollEnable{0};
std::atomic<int32_t> PollActive{0};
std::atomic<uint16_t> EventsSent{0};
std::atomic<uint16_t> IdentifyRequest{0};
std::atomic<uint16_t> IntegrationTimeRequest{0};
std::atomic<uint16_t> RevisionRequest{1};
std::atomic<uint16_t> IdleModeRequest{0};
std::atomic<uint16_t> ResolutionRequest{0};
std::atomic<uint16_t> NoXRayGrabRequest{0};
std::atomic<uint16_t> SensorMapRequest{0};
std::atomic<uint16_t> SensorMapOffset{0};
std::atomic<uint16_t> RequestedResolution{1};
HANDLE PollThread = nullptr;

namespace {

constexpr DWORD kPollPauseMs = 200;
constexpr unsigned kWorkerStackSize = 4096;
constexpr DWORD kStopWaitMs = 10000;
constexpr DWORD kStopWaitStepMs = 10;

}  // namespace

unsigned __stdcall StatusPollThread(void*) {
  while (WorkerState != 0) {
    Sleep(kPollPauseMs);
    PollActive = PollEnable.load();
  }
  PollActive = 0;
  WorkerState = 2;
  return 0;
}

int StartWorkerThreads() {
  uint16_t state = WorkerState;
  if (state == 1) return 1;
  WorkerState = 1;
  if (PollThread) CloseHandle(PollThread);
  PollThread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, kWorkerStackSize, StatusPollThread, nullptr, 0, nullptr));
  return PollThread ? 1 : 0;
}

void StopWorkerThreads() {
  if (WorkerState != 1) return;
  WorkerState = 0;
  for (DWORD waited = 0; WorkerState == 0 && waited < kStopWaitMs; waited += kStopWaitStepMs)
    Sleep(kStopWaitStepMs);
  WorkerState = 2;
}

// The stand-in's poll thread never hangs: there is nothing to replace.
void ReplacePollThread() {}

bool PollThreadRetired() { return false; }
