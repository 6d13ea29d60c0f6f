// The service's device seam answered by a simulated sensor with the USB bulk driver's
// semantics in front of it (see README.md).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim-sensor/sim_clock.h"
#include "sim-sensor/sim_sensor_model.h"
#include "sim-sensor/sim_sync.h"
#include "zqstart/device-access/device_platform.h"

class SimDevicePlatform final : public DevicePlatform {
 public:
  explicit SimDevicePlatform(SimClock& clock);
  ~SimDevicePlatform() override;

  // Script lines (README.md), applied at once; `at` and `after` lines run when their time comes.
  void Script(const std::string& lines);
  // Reads a script file now and the lines appended to it later.
  void WatchScriptFile(const std::string& path);
  // Appends every record to this file as well.
  void LogTo(const std::string& path);
  // Whether records are also kept for Records() (the default, for tests that read them
  // back). A service process that runs for days keeps them only in its log file: each
  // image alone brings hundreds of records.
  void KeepRecordsInMemory(bool keep);

  std::vector<std::string> Records();
  // Records whose text (after the time) starts with `prefix`.
  std::vector<std::string> RecordsStartingWith(const std::string& prefix);
  void ClearRecords();
  int OverlapViolations();
  std::vector<std::uint16_t> ExpectedImage();
  static const char* const kDevicePath;

  // For a driver put in front of the model instead of this platform's own driver semantics
  // (zqstart-drv.exe): runs the routine with the sensor's lock held, after bringing the script
  // up to date, so the model changes only under that lock.
  void WithModel(void (*routine)(SimSensorModel& model, SimFaults& faults, void* context), void* context);
  // Whether the script has the sensor attached; the count rises with every plug and unplug.
  bool Plugged(std::uint32_t& changes);
  // Records, in this log's own form, what such a driver served: a read, a write, a control
  // code with its input, or a line of the sensor's own ("read 64 stalls").
  void RecordRead(std::uint32_t count, std::uint32_t moved);
  void RecordWrite(const void* buffer, std::uint32_t count);
  void RecordControl(std::uint32_t code, const std::uint8_t* input, std::uint32_t inLength, bool onPipe);
  void RecordText(const std::string& text);
  // An uncancellable pass stall that such a driver's bus holds: it holds until the sensor is
  // unplugged or the script clears it, as one this platform holds itself.
  void HoldPassStall();
  bool PassStallHolds();

  PlatformList OpenInterfaceList(const ZqInterfaceClassId& interfaceClass) override;
  EnumResult InterfaceAt(PlatformList list, std::uint32_t index) override;
  bool InterfacePath(PlatformList list, std::uint32_t index, std::string& path) override;
  void CloseInterfaceList(PlatformList list) override;
  PlatformHandle Open(const std::string& path, OpenForm form) override;
  bool Read(PlatformHandle handle, void* buffer, std::uint32_t count, std::uint32_t& moved) override;
  bool Write(PlatformHandle handle, const void* buffer, std::uint32_t count, std::uint32_t& moved) override;
  bool Control(PlatformHandle handle, std::uint32_t code, void* buffer, std::uint32_t inLength,
               std::uint32_t outLength, std::uint32_t& returned) override;
  bool CancelIo(PlatformHandle handle) override;
  void Close(PlatformHandle handle) override;
  std::uint32_t LastError() override;
  bool WideToAnsi(const std::uint16_t* text, std::size_t length, std::string& out) override;
  PlatformList OpenNodeList() override;
  EnumResult NodeAt(PlatformList list, std::uint32_t index) override;
  bool NodeClassHidden(PlatformList list, std::uint32_t index) override;
  PropertyResult NodeProperty(PlatformList list, std::uint32_t index, std::uint32_t property,
                              std::vector<std::uint8_t>& buffer, std::uint32_t& required) override;
  bool SetNodeStateChange(PlatformList list, std::uint32_t index, std::uint32_t stateChange) override;
  void CallNodeInstaller(PlatformList list, std::uint32_t index) override;
  void CloseNodeList(PlatformList list) override;
  std::uintptr_t ShowWaitCursor() override { return 0; }
  void RestoreCursor(std::uintptr_t) override {}
  void Beep() override;
  void Pause(std::uint32_t milliseconds) override;
  std::uint32_t TickCount() override;
  PlatformThread StartThread(void (*routine)(void*), void* argument) override;
  void JoinThread(PlatformThread thread) override;

 private:
  enum class Kind { Control, Pipe, Controller, Hub };
  struct Handle {
    Kind kind;
    int pipe;
    std::uint32_t generation;
    bool pending = false;
    bool cancelled = false;
  };
  struct Scheduled {
    std::uint32_t time;
    std::string line;
  };

  // Each of these runs with mutex_ held.
  void Tick();
  void ApplyLine(const std::string& line);
  void Record(const std::string& text);
  void Unplug();
  void Plug();
  Handle* Live(PlatformHandle handle);
  // The checks of every read and write: a live pipe handle, the driver's size limit, one
  // transfer at a time on the device.
  Handle* StartTransfer(PlatformHandle id, std::uint32_t count, const char* what);
  bool Fail(std::uint32_t error);
  bool VendorRequest(std::uint8_t* system, std::uint32_t inLength, std::uint32_t outLength, std::uint32_t& returned);
  void RecordVendor(const std::uint8_t* system);
  bool CensusRequest(Kind kind, std::uint32_t code, std::uint8_t* system, std::uint32_t inLength,
                     std::uint32_t outLength, std::uint32_t& returned);
  // Blocks a read until it is cancelled (when `cancellable`), or else until its fault ends:
  // the pass stall's hold for `passStall`, the hang_nocancel fault otherwise.
  bool WaitHang(PlatformHandle id, bool cancellable, bool passStall);

  SimClock& clock_;
  ShortLock mutex_;
  ShortLockCondition changed_;
  SimFaults faults_;
  SimSensorModel model_;
  std::uint32_t start_;
  bool plugged_ = true;
  std::uint32_t generation_ = 1;
  std::map<PlatformHandle, Handle> handles_;
  PlatformHandle nextHandle_ = 0x1000;
  bool transferInFlight_ = false;
  int overlapViolations_ = 0;
  std::uint32_t lastError_ = 0;
  std::vector<Scheduled> scheduled_;
  std::vector<std::string> records_;
  bool keepRecords_ = true;
  std::FILE* log_ = nullptr;
  std::string scriptPath_;
  long scriptOffset_ = 0;
  std::string scriptPartial_;
  std::uint32_t pendingNodeChange_ = 0;
  bool stallHolding_ = false;  // an uncancellable pass stall holds a read
  std::uint32_t plugChanges_ = 0;
};
