// The engine in the service (Windows): the worker threads, their start, stop and
// replacement, and the half of the engine's port they own (time, retirement, device
// access, sensor state, the threads). The composition root derives the service's port from
// WorkerEnginePort, adding what goes to the tray, the messages, the settings and the
// language, and installs it before the threads start.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "zqstart/acquisition-engine/status_poll.h"
#include "zqstart/acquisition-engine/status_poll_port.h"

// The running status poll thread. Started only through StartWorkerThreads and replaced only
// through ReplacePollThread, so that there is never a second poll thread.
extern HANDLE PollThread;

unsigned __stdcall StatusPollThread(void*);
unsigned __stdcall WatchdogThread(void*);

// Starts the poll and watchdog threads when they do not run (`WorkerState` 0 or 2, or the
// poll thread was ended); used by the start-up and the bring-up. Returns 1 when they run.
int StartWorkerThreads();

// Asks both worker threads to end and waits for them, with a bound; a poll thread that
// does not end is made to end. `WorkerState` is 2 afterwards.
void StopWorkerThreads();

// Replaces a hung poll thread by a new one: its pending device requests are cancelled, it
// is made to end (ended by force when it does not), `UsbBusy` and `TransferActive` are
// cleared, the image buffers unlocked, and a new poll thread started. Does nothing when
// there is no poll thread or the worker threads are being stopped.
void ReplacePollThread();

// True on a poll thread that has been replaced or told to end: long-running work on the
// poll thread (the image transfer) checks it after each device request and gives up.
bool PollThreadRetired();

// The worker threads' half of the engine's port.
class WorkerEnginePort : public EnginePort {
 public:
  uint32_t Now() override;
  void Pause(uint32_t ms) override;
  bool Retired() override;
  bool OnPollThread() override;
  // A retired thread touches the device no more.
  bool OpenDevice() override;
  void CloseDevice() override;
  void CancelDeviceIo() override;
  bool RequestStatus(uint8_t reply[6]) override;
  bool RequestMapPiece(uint16_t offset, uint8_t piece[64]) override;
  bool RequestStatusByVendor() override;
  bool SendWake() override;
  int ReadRevision(uint8_t reply[4]) override;
  void ResetDevice() override;
  void CyclePort() override;
  unsigned CountConnectedSensors() override;
  void RestartDeviceNode() override;
  int DownloadFirmware(const std::string& path) override;
  bool BusyMarked() override;
  void ClearBusyMarks() override;
  bool ReadSensorIdentity() override;
  bool SendIntegrationTime(uint16_t value) override;
  bool SendResolution(uint8_t high) override;
  bool SendIdleMode(uint8_t on) override;
  bool SendNoXRayGrab() override;
  void StoreStatusReply(const uint8_t reply[6]) override;
  uint16_t GetStatusWord() override;
  uint16_t GetBatteryWord() override;
  void SetStatusWord(uint16_t value) override;
  void SetBatteryWord(uint16_t value) override;
  void SetHighResolutionActive(uint16_t value) override;
  void SetDriverVersion(uint16_t value) override;
  IdentityView GetIdentity() override;
  void StoreMapPiece(uint16_t offset, const uint8_t piece[64]) override;
  uint16_t MapWord(uint16_t offset) override;
  bool TransferRunning() override;
  bool IdentityFitsModel() override;
  int32_t GetTransferProgress() override;
  void SetTransferProgress(int32_t value) override;
  bool RecoveryBringUp() override;
  bool StopPolling() override;
  void StartWorkerThreads() override;
  void StopWorkerThreads() override;
  void ReplacePollThread() override;

 private:
  static bool WatchdogRetired();
};

// Installs the port the worker threads and the put of Enable run the engine through. Main
// thread, once, before StartWorkerThreads; the port lives until the program ends.
void SetServiceEnginePort(EnginePort& port);
// The installed port.
EnginePort& ServiceEnginePort();
