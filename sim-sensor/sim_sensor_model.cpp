/*
 * Answers control and bulk transfers as the sensor would, from state held in one object and a
 * clock read at each call; no timer or thread moves it on. Vendor requests fill a 64 KB memory
 * with records until a jump record starts the firmware. After that, bulk OUT packets prepare a
 * reply, change a setting or queue an image pass, and bulk IN hands out the waiting reply first
 * and the pass after it. Nothing here takes a lock, so callers must serialise their calls.
 */
#include "sim-sensor/sim_sensor_model.h"

#include <algorithm>
#include <cstring>

#include "common/byte-order/byte_order.h"

namespace {

constexpr std::uint16_t kSignature = 0xC3B6;
constexpr std::uint8_t kOpWrite = 0;
constexpr std::uint8_t kOpJump = 4;
constexpr std::uint16_t kLoaderRead = 7;
constexpr std::uint16_t kCodeRevAddress = 0xFFFC;
constexpr std::uint8_t kBadModel = 12;


// Must follow the order of SimFault, because FromName turns the index of a match straight into the
// enum value. The assertion below compares only the counts, not the order.
const char* const kFaultNames[] = {"silence",         "echo",         "short",    "garbage",
                                   "hang",            "hang_nocancel", "vendor_timeout", "firmware_refuse",
                                   "not_openable",    "stuck",        "pipes_fail", "bad_identity", "throw"};
static_assert(sizeof kFaultNames / sizeof kFaultNames[0] == int(SimFault::Count), "one name per fault");

}  // namespace

void SimFaults::ClearAll() {
  for (int& remaining : remaining_) remaining = 0;
}

// A positive count is used up, -1 stays: armed with 2, the fault applies twice and the third call
// returns false.
bool SimFaults::Take(SimFault fault) {
  int& remaining = remaining_[int(fault)];
  if (remaining == 0) return false;
  if (remaining > 0) --remaining;
  return true;
}

bool SimFaults::FromName(const std::string& name, SimFault& fault) {
  for (int i = 0; i < int(SimFault::Count); ++i) {
    if (name == kFaultNames[i]) {
      fault = SimFault(i);
      return true;
    }
  }
  return false;
}

// The timeout fault is taken before the request is looked at, so any vendor request can use it up.
// Request 0xFF reaches the loader whether or not the firmware runs; 'C' and 'B' stall without it.
UsbStatus SimSensorModel::VendorControl(bool in, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                        std::uint8_t* data, std::uint16_t length, std::uint16_t& moved) {
  moved = 0;
  if (faults_.Take(SimFault::VendorTimeout)) return UsbStatus::NoAnswer;
  if (request == 0xFF) {
    if (in && value == kLoaderRead) return LoaderRead(index, data, length, moved);
    if (in) return UsbStatus::Stall;
    UsbStatus status = LoaderWrite(data, length);
    if (status == UsbStatus::Ok) moved = length;
    return status;
  }
  if (!running_) return UsbStatus::Stall;
  if (request == 'C' && !in) {
    idle_ = false;
    return UsbStatus::Ok;
  }
  if (request == 'B' && in) {
    std::vector<std::uint8_t> reply = StatusReply();
    moved = length < reply.size() ? length : std::uint16_t(reply.size());
    std::memcpy(data, reply.data(), moved);
    return UsbStatus::Ok;
  }
  return UsbStatus::Stall;
}

// Records are parsed strictly: signature, length and opcode must be right, and only zero
// padding may follow the last one. Only the jump record starts the firmware.
UsbStatus SimSensorModel::LoaderWrite(const std::uint8_t* data, std::uint16_t length) {
  // Refused before `running_` changes, so a refused download leaves running firmware as it was.
  if (faults_.Take(SimFault::FirmwareRefuse)) return UsbStatus::Stall;
  running_ = false;  // the controller is back in its loader while code arrives
  std::size_t at = 0;
  bool jumped = false;
  // Seven bytes are the record's fixed front: signature, length, opcode and address. The length
  // counts the address and the data but not the five bytes before them, so 18 means 16 data bytes
  // and a record of 23. Anything without the signature ends the loop and must pass as padding
  // below.
  while (at + 7 <= length && GetLe16(data + at) == kSignature) {
    std::uint16_t recordLength = GetLe16(data + at + 2);
    std::uint8_t opcode = data[at + 4];
    std::uint16_t address = GetLe16(data + at + 5);
    if (recordLength < 2 || at + 5 + recordLength > length) return UsbStatus::Stall;
    std::size_t bytes = recordLength - 2u;
    if (opcode == kOpWrite) {
      // The sum does not wrap at 64 KB: 16 bytes at 0xFFF0 fit exactly, 17 stall.
      if (address + bytes > memory_.size()) return UsbStatus::Stall;
      std::memcpy(&memory_[address], data + at + 7, bytes);
    } else if (opcode == kOpJump && bytes == 0) {
      jumped = true;  // the entry address is where the firmware would start
    } else {
      return UsbStatus::Stall;
    }
    at += 5 + recordLength;
    if (jumped) break;
  }
  for (; at < length; ++at)
    if (data[at] != 0) return UsbStatus::Stall;
  // Waits for the padding check, so a download with stray bytes after its jump record stalls and
  // leaves the loader running.
  if (jumped) StartFirmware();
  return UsbStatus::Ok;
}

UsbStatus SimSensorModel::LoaderRead(std::uint16_t address, std::uint8_t* data, std::uint16_t length,
                                     std::uint16_t& moved) {
  if (length == 0) return UsbStatus::Ok;
  for (std::uint16_t i = 0; i < length; ++i) data[i] = memory_[std::uint16_t(address + i)];
  if (address == kCodeRevAddress && length >= 2) PutLe16(data, config.codeRevision);
  moved = length;
  return UsbStatus::Ok;
}

void SimSensorModel::StartFirmware() {
  running_ = true;
  firmwareStart_ = clock_.Now();
  gotIntegration_ = gotResolution_ = false;
  idle_ = exposing_ = false;
  replyPending_ = false;
  pass_.clear();
  passAt_ = 0;
}

// Leaves the firmware running and `exposing_` set, so an image still held can be transferred again
// after a bus reset.
void SimSensorModel::Reset() {
  replyPending_ = false;
  pass_.clear();
  passAt_ = 0;
}

void SimSensorModel::PowerCycle() {
  Reset();
  running_ = false;
  exposing_ = false;
}

bool SimSensorModel::InStandBy() {
  if (!running_ || idle_) return false;
  std::uint32_t elapsed = clock_.Now() - firmwareStart_;
  if (elapsed < config.powerUpMs + config.warmUpMs) return false;
  return !exposing_ || ImagePresent();
}

bool SimSensorModel::ImagePresent() {
  if (!exposing_) return false;
  // A configured time overrides the one sent with 'D'. With the defaults, 50 units give 500 ms,
  // and the image is present 500 + 300 = 800 ms after the exposure.
  std::uint32_t integrate = config.integrateMs ? config.integrateMs : integration_ * 10u;
  return clock_.Now() - exposureStart_ >= integrate + config.readOutMs;
}

// The low bits give the phase, the higher ones are flags. With `statusOr` at 0, a warm sensor at
// high resolution with both settings sent reports 0x0714, and 0x0F14 once it holds an image.
std::uint16_t SimSensorModel::StatusWordNow() {
  if (!running_) return 0;
  std::uint16_t status = config.statusOr;
  std::uint32_t elapsed = clock_.Now() - firmwareStart_;
  if (idle_ || elapsed < config.powerUpMs) return status;  // IDLE, not present
  status |= 0x0010 | 0x0100;                                // PS, TS
  if (gotIntegration_ && gotResolution_) status |= 0x0400;  // TI
  if (highResolution_) status |= 0x0200;                    // TA
  if (elapsed < config.powerUpMs + config.warmUpMs) return std::uint16_t(status | 1);  // WARMUP
  if (exposing_) {
    std::uint32_t since = clock_.Now() - exposureStart_;
    std::uint32_t integrate = config.integrateMs ? config.integrateMs : integration_ * 10u;
    if (since < integrate) return std::uint16_t(status | 5);                     // INTEGRATE
    if (since < integrate + config.readOutMs) return std::uint16_t(status | 6);  // READ OUT
    return std::uint16_t(status | 4 | 0x0800);                                   // STAND BY, IP
  }
  return std::uint16_t(status | 4);  // STAND BY
}

// In stand-by an exposure takes a new image; one still held (its passes cut or never read)
// is replaced by it.
void SimSensorModel::Expose() {
  if (InStandBy() && (StatusWordNow() & 0x0400)) {
    exposing_ = true;
    exposureStart_ = clock_.Now();
    pass_.clear();
    passAt_ = 0;
  }
}

std::vector<std::uint8_t> SimSensorModel::StatusReply() {
  std::vector<std::uint8_t> reply(64, 0);
  PutLe16(&reply[0], StatusWordNow());
  PutLe16(&reply[2], config.temperature);
  reply[4] = config.battery;
  PutLe16(&reply[50], config.firmwareVersion);
  PutLe16(&reply[52], 0x0056);
  PutLe16(&reply[54], 0x0057);
  return reply;
}

namespace phantom {

namespace {

// The ellipse equation multiplied out, so no division rounds the edge. Zero radii are turned away
// first: with both at 0 the test would read 0 <= 0 and cover the whole image.
bool InEllipse(std::int64_t u, std::int64_t v, std::int64_t cu, std::int64_t cv, std::int64_t ru, std::int64_t rv) {
  if (ru <= 0 || rv <= 0) return false;
  const std::int64_t du = u - cu, dv = v - cv;
  return du * du * rv * rv + dv * dv * ru * ru <= ru * ru * rv * rv;
}

bool InBox(std::uint32_t u, std::uint32_t v, std::uint32_t u0, std::uint32_t v0, std::uint32_t du, std::uint32_t dv) {
  return u >= u0 && u < u0 + du && v >= v0 && v < v0 + dv;
}

}  // namespace

void MarkerCorner(std::uint32_t w, std::uint32_t h, std::uint32_t& u, std::uint32_t& v, std::uint32_t& stroke) {
  u = w * 6 / 100;
  v = h * 6 / 100;
  stroke = std::max<std::uint32_t>(2, w / 40);
}

// The first shape that holds the pixel wins, so the cavity has to be tested before the teeth or
// the middle tooth would cover it. Elsewhere the background slopes: at (999, 1099) of 1000 x 1100
// it is 1100 + 299 + 699 = 2098.
std::uint16_t Level(std::uint32_t u, std::uint32_t v, std::uint32_t w, std::uint32_t h) {
  std::uint32_t u0, v0, stroke;
  MarkerCorner(w, h, u0, v0, stroke);
  const std::uint32_t tall = h * 22 / 100, wide = w * 12 / 100;
  if (InBox(u, v, u0, v0, stroke, tall) || InBox(u, v, u0, v0, wide, stroke) ||
      InBox(u, v, u0, v0 + tall * 45 / 100, wide * 2 / 3, stroke))
    return kMarker;
  if (InEllipse(u, v, w * 80 / 100, h * 85 / 100, w * 5 / 100, w * 5 / 100)) return kBubble;
  if (InEllipse(u, v, w * 50 / 100, h * 48 / 100, w * 3 / 100, w * 3 / 100)) return kCavity;
  for (std::uint32_t tooth = 0; tooth < 3; ++tooth)
    if (InEllipse(u, v, w * (30 + 20 * tooth) / 100, h * 55 / 100, w * 8 / 100, h * 22 / 100)) return kTooth;
  return std::uint16_t(kBackgroundLow + 300 * std::uint64_t(u) / (w ? w : 1) + 700 * std::uint64_t(v) / (h ? h : 1));
}

}  // namespace phantom

std::vector<std::uint16_t> SimSensorModel::TestImage() const {
  std::uint32_t width = highResolution_ ? config.width : config.width / 2u;
  std::uint32_t height = highResolution_ ? config.height : config.height / 2u;
  // A scripted identity may claim any size; the sensor's memory holds no image beyond its
  // bound, and then its passes bring nothing.
  if (std::uint64_t(width) * height > kLargestTestImage) return {};
  // Held to the width, or `width - dark` below would wrap when an identity claims more dark
  // columns than columns.
  std::uint32_t dark = std::min<std::uint32_t>(highResolution_ ? config.darkColumns : config.darkColumns / 2u, width);
  std::vector<std::uint16_t> pixels(std::size_t(width) * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x)
      pixels[std::size_t(y) * width + x] =
          config.constantImage ? std::uint16_t(config.constantValue & 0xFFF)
          : x < dark           ? phantom::kDarkColumn
                               : std::uint16_t(4095 - phantom::Level(x - dark, height - 1 - y, width - dark, height));
  return pixels;
}

// A waiting reply is served before the pass, so the stall does not strike the read that fetches
// it. `lowPass_ == passStall.high` means the queued pass is of the other kind.
bool SimSensorModel::TakePassStall(bool& cancellable) {
  if (!passStall.armed || replyPending_ || passAt_ >= pass_.size() || lowPass_ == passStall.high || passAt_ < passStall.afterBytes)
    return false;
  passStall.armed = false;
  cancellable = passStall.cancellable;
  return true;
}

// HIGH carries the upper 8 bits of each 12-bit pixel; LOW packs the lower 4 bits of two pixels
// into a byte, the first pixel in the low half. Pixels 0xABC and 0x123 become 0xAB, 0x12 in HIGH
// and 0x3C in LOW. An unread reply is dropped.
void SimSensorModel::QueuePass(bool high) {
  std::vector<std::uint16_t> pixels = TestImage();
  pass_.clear();
  passAt_ = 0;
  lowPass_ = !high;
  replyPending_ = false;
  if (high) {
    for (std::uint16_t pixel : pixels) pass_.push_back(std::uint8_t(pixel >> 4));
  } else {
    for (std::size_t k = 0; k + 1 < pixels.size(); k += 2)
      pass_.push_back(std::uint8_t((pixels[k] & 0xF) | (pixels[k + 1] & 0xF) << 4));
  }
  // A cut at or past the end of the pass changes nothing and is not used up.
  passWasCut_ = passCut.passes > 0 && passCut.high == high && passCut.atBytes < pass_.size();
  if (passWasCut_) {
    pass_.resize(passCut.atBytes);
    --passCut.passes;
  }
}

void SimSensorModel::Command(std::uint8_t letter, std::uint16_t value) {
  switch (letter) {
    case 'D':
      integration_ = value;
      gotIntegration_ = true;
      break;
    case 'E':
      highResolution_ = value == 1;
      gotResolution_ = true;
      break;
    case 'F':
      idle_ = value == 1;
      break;
    case 'J':
      Expose();
      break;
    case 'H':
    case 'I':
      if (ImagePresent()) QueuePass(letter == 'H');
      break;
    default:
      break;
  }
}

// At most one of the four reply faults is used for a reply, in the order tested; the others keep
// their counts. BadIdentity is taken earlier, so it is spent even on a reply that Silence then
// swallows.
void SimSensorModel::Reply(const std::uint8_t* packet) {
  std::uint8_t letter = packet[0];
  std::vector<std::uint8_t> reply(64, 0);
  if (letter == 'B') {
    reply = StatusReply();
  } else if (letter == 'A') {
    bool bad = faults_.Take(SimFault::BadIdentity);
    reply[0] = std::uint8_t(config.serial);
    reply[1] = std::uint8_t(config.serial >> 8);
    reply[2] = std::uint8_t(config.serial >> 16);
    reply[3] = std::uint8_t(config.serial >> 24);
    reply[6] = bad ? kBadModel : config.model;
    PutLe16(&reply[8], config.width);
    PutLe16(&reply[10], config.height);
    reply[12] = config.darkRows;
    reply[13] = config.darkColumns;
  } else if (letter == 'L') {
    std::uint16_t offset = GetLe16(packet + 2);
    for (std::uint32_t i = 0; i < 64; ++i) {
      std::uint32_t at = offset + i;
      reply[i] = at < 1024 ? std::uint8_t((at * 7 + 3) & 0xFF) : 0;
    }
  } else {
    return;  // not a request the sensor knows: no reply
  }
  if (faults_.Take(SimFault::Silence)) return;
  if (faults_.Take(SimFault::Echo)) {
    reply.assign(packet, packet + 16);
  } else if (faults_.Take(SimFault::Short)) {
    reply.resize(3);
  } else if (faults_.Take(SimFault::Garbage)) {
    for (std::uint8_t& byte : reply) {
      noise_ = noise_ * 1103515245u + 12345u;
      byte = std::uint8_t(noise_ >> 16);
    }
    // An echo starts with the request letter twice; noise that happens to do so is changed, so
    // garbage cannot pass for one.
    if (reply[0] == letter && reply[1] == letter) reply[1] ^= 0x5A;
  }
  pendingReply_ = reply;
  replyPending_ = true;
}

UsbStatus SimSensorModel::BulkOut(const std::uint8_t* data, std::uint32_t length, std::uint32_t& moved) {
  moved = length;
  if (!running_ || length < 16) return UsbStatus::Ok;  // taken, and nothing comes of it
  if (data[0] == data[1] && data[0] != 0)
    Reply(data);
  else if (data[0] == 0)
    Command(data[1], GetLe16(data + 2));
  return UsbStatus::Ok;
}

// A reply is one packet: a shorter read gets its front and the rest is lost. A pass keeps its
// place between reads.
UsbStatus SimSensorModel::BulkIn(std::uint8_t* data, std::uint32_t length, std::uint32_t& moved) {
  moved = 0;
  if (replyPending_) {
    moved = length < pendingReply_.size() ? length : std::uint32_t(pendingReply_.size());
    std::memcpy(data, pendingReply_.data(), moved);
    replyPending_ = false;
    return UsbStatus::Ok;
  }
  if (passAt_ < pass_.size()) {
    std::size_t left = pass_.size() - passAt_;
    moved = length < left ? length : std::uint32_t(left);
    std::memcpy(data, &pass_[passAt_], moved);
    passAt_ += moved;
    // Only an uncut LOW pass read to its end releases the image, so HIGH can be fetched repeatedly
    // before it. An empty pass never gets here and leaves the image held.
    if (passAt_ == pass_.size() && lowPass_ && !passWasCut_) exposing_ = false;  // the image has gone: IP clears
  }
  return UsbStatus::Ok;
}
