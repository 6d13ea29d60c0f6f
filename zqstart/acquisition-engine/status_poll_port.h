// What the acquisition engine (status poll, bring-up and shut-down, watchdog, image
// transfer) works through, in three ports by concern: the device and the engine's own
// threads and memory (EngineDevicePort, which the engine implements itself over device
// access), what it tells and asks the user (EngineUserPort) and the settings it reads
// (EngineSettingsPort), which the service implements over its tray icon, coded messages,
// image naming and settings. The engine's tests implement all three over a scripted sensor
// and a virtual clock, so that minutes of sensor life run in milliseconds.
#pragma once

#include <cstdint>
#include <string>

#include "zqstart/acquisition-engine/image_transfer_core.h"
#include "zqstart/acquisition-engine/status_poll.h"

// The connected sensor's identity, as the map log shows it.
struct IdentityView {
  uint8_t family = 255;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t darkRows = 0;
  uint8_t darkColumns = 0;
};

struct OsVersion {
  bool ntFamily = true;    // high bit of the platform version clear
  uint32_t major = 6;
  uint32_t minor = 1;
  uint32_t extendedMajor = 0;  // the extended version (Windows 95 family only)
  uint32_t extendedMinor = 0;
};

// How a transfer ended, as the poll sees it.
enum class TransferEnd {
  NotRun,     // no transfer began (one runs already, or the model has no image memory)
  Done,       // the image was processed and filed (a file that could not be written is told)
  GivenUp,    // the image was told lost, or a command or memory failure was told
  Abandoned,  // the thread was replaced meanwhile: its successor owns the image
};

class EngineDevicePort {
 public:
  virtual ~EngineDevicePort() = default;

  // Clock and thread
  virtual uint32_t Now() = 0;              // tick count in ms
  virtual void Pause(uint32_t ms) = 0;
  virtual bool Retired() = 0;              // this worker thread has been told to end
  virtual bool OnPollThread() = 0;
  virtual OsVersion GetOsVersion() = 0;

  // Device access
  virtual bool OpenDevice() = 0;           // opens the control handle and the two pipes
  virtual void CloseDevice() = 0;
  virtual void CancelDeviceIo() = 0;       // the I/O pending on the three handles
  virtual bool RequestStatus(uint8_t reply[6]) = 0;               // 'B' over the pipes
  virtual bool RequestMapPiece(uint16_t offset, uint8_t piece[64]) = 0;  // 'L'
  virtual bool RequestStatusByVendor() = 0;                       // 'B' vendor request
  virtual bool SendWake() = 0;                                    // 'C' vendor request
  virtual int ReadRevision(uint8_t reply[4]) = 0;                 // bytes returned
  virtual void ResetDevice() = 0;
  virtual void CyclePort() = 0;
  virtual unsigned CountConnectedSensors() = 0;
  virtual void RestartDeviceNode() = 0;
  virtual int DownloadFirmware(const std::string& path) = 0;     // 0 success
  virtual bool BusyMarked() = 0;           // `UsbBusy` or `TransferActive` set
  // A pipe read or write of another thread is still under way: one abandoned in a request
  // that no cancel ends. The device takes one transfer at a time, so it must be left alone.
  virtual bool PipeHeldElsewhere() = 0;
  virtual void ClearBusyMarks() = 0;       // clears both

  // Sensor commands and the sensor's state
  // True when the sensor answered; an answer that cannot be used leaves no identity.
  virtual bool ReadSensorIdentity() = 0;
  // The sensor brought up anew is not known until it has been identified.
  virtual void ForgetIdentity() = 0;
  virtual bool SendIntegrationTime(uint16_t tensOfMs) = 0;
  virtual bool SendResolution(uint8_t high) = 0;
  virtual bool SendIdleMode(uint8_t on) = 0;
  virtual bool SendNoXRayGrab() = 0;
  // Decodes a valid status reply into the status, temperature and battery words.
  virtual void StoreStatusReply(const uint8_t reply[6]) = 0;
  virtual uint16_t GetStatusWord() = 0;
  virtual uint16_t GetBatteryWord() = 0;
  virtual void SetStatusWord(uint16_t value) = 0;
  virtual void SetBatteryWord(uint16_t value) = 0;
  virtual void SetHighResolutionActive(uint16_t value) = 0;
  virtual void SetDriverVersion(uint16_t value) = 0;
  virtual IdentityView GetIdentity() = 0;
  virtual void StoreMapPiece(uint16_t offset, const uint8_t piece[64]) = 0;
  virtual uint16_t MapWord(uint16_t offset) = 0;

  // Image transfer
  virtual bool TransferRunning() = 0;      // `TransferActive`
  // The identified sensor is a model of the table and its geometry fits the model's memory.
  virtual bool IdentityFitsModel() = 0;
  virtual int32_t GetTransferProgress() = 0;
  virtual void SetTransferProgress(int32_t value) = 0;
  // Reads, corrects and files the image the sensor holds, with the settings read for it.
  virtual TransferEnd TransferImage(const zq::TransferSettings& settings) = 0;
  virtual bool DoseOverlayShown() = 0;
  virtual void RemoveDoseOverlay() = 0;
  virtual void FreeImageMemory() = 0;

  // Worker threads and the other side of a bring-up
  virtual bool RecoveryBringUp() = 0;      // Enable 10 then 1 on the poll thread; false: not run
  virtual bool StopPolling() = 0;          // PollEnable 0, wait for PollActive 0; false: forced
  virtual void StartWorkerThreads() = 0;
  virtual void StopWorkerThreads() = 0;
  virtual void ReplacePollThread() = 0;
};

// What the engine tells and asks the user: tray icon, coded messages, boxes, logs, the
// language, and the image folder the transfer files its images into.
class EngineUserPort {
 public:
  virtual ~EngineUserPort() = default;
  virtual void SetTrayIcon(uint16_t message, uint16_t icon) = 0;
  virtual void ShowMessage(uint16_t kind, uint16_t code) = 0;
  virtual void ShowBox(const char* text, const char* caption) = 0;
  virtual char AskStall() = 0;             // the "V333" box: 'A'bort, 'R'etry, 'I'gnore
  virtual void Beep() = 0;
  virtual void AppendStatusLog(const std::string& line) = 0;
  virtual void AppendMapLog(const std::string& block) = 0;
  virtual void LoadLanguage() = 0;
  virtual bool UnreadImageWaiting() = 0;
  // A new image file name for a naming mode; false when none can be made.
  virtual bool MakeImagePath(std::string& path, uint16_t mode) = 0;
  virtual void ReportWriteFailed() = 0;    // the image file could not be written
  virtual std::string DialogTitle() = 0;   // the progress dialog's caption
  virtual std::string DoseLabel() = 0;     // the language's word for the dose
};

// The settings the engine reads.
class EngineSettingsPort {
 public:
  virtual ~EngineSettingsPort() = default;
  virtual int16_t GetIntegrationTime() = 0;
  virtual uint32_t LockDisable() = 0;
  virtual std::string FirmwarePath() = 0;  // empty when it does not fit
  virtual void SaveSettings() = 0;
  // The settings of the next image, read once before its transfer.
  virtual zq::TransferSettings ImageSettings() = 0;
  virtual std::string ImagingApplication() = 0;  // started after an image; empty: none
  virtual uint16_t ShowExposure() = 0;     // the dose display after an image: its switch
};

// The three together, as the engine's decisions run over them.
class EnginePort : public EngineDevicePort, public EngineUserPort, public EngineSettingsPort {};
