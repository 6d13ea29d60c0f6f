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
  Throw,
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

// A stall armed for the next image pass of one kind: the first read that starts at or past
// `afterBytes` of the pass hangs; a cancel ends it unless it ignores cancelling, in which
// case it holds until the sensor is unplugged or the stall is cleared.
struct SimPassStall {
  bool armed = false;
  bool high = true;
  std::uint32_t afterBytes = 0;
  bool cancellable = true;
};

// A cut armed for the next image passes of one kind: each of the next `passes` such passes
// ends after `atBytes` bytes (later reads of it bring nothing); the image stays in the sensor.
struct SimPassCut {
  bool high = true;
  std::uint32_t atBytes = 0;
  int passes = 0;
};

// The known test image: what a correct service shows, in its own orientation (row 0 at the
// top, dark columns removed, bright where the X-rays were held back), at these 12-bit levels.
// The sensor sends it upside down and inverted (4095 - level), behind its dark columns.
namespace phantom {
constexpr std::uint16_t kMarker = 4000;      // the letter F near the top left corner
constexpr std::uint16_t kTooth = 3300;       // three round teeth across the middle
constexpr std::uint16_t kCavity = 500;       // a dark round hole in the middle tooth
constexpr std::uint16_t kBubble = 250;       // a dark round spot near the bottom right corner
constexpr std::uint16_t kBackgroundLow = 1100;  // soft background, rising to the right and down
constexpr std::uint16_t kDarkColumn = 64;    // raw value of the shielded dark columns
// The level at column u, row v of a w x h final image.
std::uint16_t Level(std::uint32_t u, std::uint32_t v, std::uint32_t w, std::uint32_t h);
// The F's corner and stroke: the pixel (u, v) of its top left corner and its stroke width.
void MarkerCorner(std::uint32_t w, std::uint32_t h, std::uint32_t& u, std::uint32_t& v, std::uint32_t& stroke);
}  // namespace phantom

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
  // True (once) when the read about to come is the one an armed pass stall hangs.
  bool TakePassStall(bool& cancellable);
  std::uint16_t StatusWordNow();

  SimSensorConfig config;
  SimPassStall passStall;
  SimPassCut passCut;

  // The known test image of the current resolution, row by row (12-bit values); empty for
  // an identity larger than kLargestTestImage pixels.
  static constexpr std::uint64_t kLargestTestImage = 4096 * 4096;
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
  bool passWasCut_ = false;  // the pass queued was cut: reading it to its end takes no image
  std::uint32_t noise_ = 12345;
};
