// The simulated sensor at the USB level: vendor control transfers, bulk OUT (packets from the
// service) and bulk IN (replies and image passes), reset and power cycle. First only the USB
// controller's loader runs; a downloaded firmware started by its jump record runs the sensor.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim-sensor/sim_clock.h"

enum class UsbStatus { Ok, Stall, NoAnswer };

// Faults that a script arms for a number of occasions, or until cleared (count -1).
enum class SimFault {
  Silence,
  Echo,
  Short,
  Garbage,
  Hang,
  HangNoCancel,
  VendorTimeout,
  FirmwareRefuse,
  NotOpenable,
  Stuck,
  PipesFail,
  BadIdentity,
  Count
};

class SimFaults {
 public:
  void Arm(SimFault fault, int count) { remaining_[int(fault)] = count; }
  void Clear(SimFault fault) { remaining_[int(fault)] = 0; }
  void ClearAll();
  bool Active(SimFault fault) const { return remaining_[int(fault)] != 0; }
  // Uses one occasion of the fault; true when it applies to this one.
  bool Take(SimFault fault);
  static bool FromName(const std::string& name, SimFault& fault);

 private:
  int remaining_[int(SimFault::Count)] = {};
};

struct SimSensorConfig {
  std::uint32_t serial = 1234567;
  std::uint8_t model = 5;
  std::uint16_t width = 1036;
  std::uint16_t height = 1100;
  std::uint8_t darkRows = 0;
  std::uint8_t darkColumns = 36;
  std::uint32_t powerUpMs = 300;
  std::uint32_t warmUpMs = 1500;
  std::uint32_t integrateMs = 0;  // 0: the integration time sent with 'D'
  std::uint32_t readOutMs = 300;
  std::uint8_t battery = 0;
  std::uint16_t temperature = 25;
  std::uint16_t firmwareVersion = 0x0123;
  std::uint16_t codeRevision = 0x0102;
  std::uint16_t deviceRevision = 0x0123;
  std::uint16_t statusOr = 0;
  bool constantImage = false;
  std::uint16_t constantValue = 2048;
};

class SimSensorModel {
 public:
  SimSensorModel(SimClock& clock, SimFaults& faults) : clock_(clock), faults_(faults) {}

  // A vendor request to the device; `moved` the bytes of the data stage.
  UsbStatus VendorControl(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                          std::uint16_t length, std::uint16_t& moved);
  UsbStatus BulkOut(const std::uint8_t* data, std::uint32_t length, std::uint32_t& moved);
  // What the sensor has to send now; 0 bytes when it has nothing.
  UsbStatus BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t& moved);
  void Reset();       // bus reset: a pending reply and the image passes are dropped
  void PowerCycle();  // unplug, port cycle: the firmware is gone, the loader runs again
  void Expose();      // an X-ray exposure
  bool FirmwareRunning() const { return running_; }
  std::uint16_t StatusWordNow();

  SimSensorConfig config;

  // The known test image of the current resolution, row by row (12-bit values).
  std::vector<std::uint16_t> TestImage() const;

 private:
  UsbStatus LoaderWrite(const std::uint8_t* data, std::uint16_t length);
  UsbStatus LoaderRead(std::uint16_t address, std::uint8_t* data, std::uint16_t length, std::uint16_t& moved);
  void StartFirmware();
  void Command(std::uint8_t letter, std::uint16_t value);
  void Reply(const std::uint8_t* packet);
  std::vector<std::uint8_t> StatusReply();
  bool InStandBy();
  bool ImagePresent();
  void QueuePass(bool high);

  SimClock& clock_;
  SimFaults& faults_;
  std::vector<std::uint8_t> memory_ = std::vector<std::uint8_t>(65536, 0);
  bool running_ = false;
  std::uint32_t firmwareStart_ = 0;
  bool gotIntegration_ = false;
  bool gotResolution_ = false;
  bool highResolution_ = true;
  bool idle_ = false;
  std::uint16_t integration_ = 50;  // units of 10 ms
  bool exposing_ = false;
  std::uint32_t exposureStart_ = 0;
  std::vector<std::uint8_t> pendingReply_;
  bool replyPending_ = false;
  std::vector<std::uint8_t> pass_;
  std::size_t passAt_ = 0;
  bool lowPass_ = false;
  std::uint32_t noise_ = 12345;
};
