/*
 * Sends the sensor's single commands over the pipes and turns its status and identity replies into
 * the shared values of sensor_state. ReadSensorIdentity requests the reply, parses it and checks
 * it against the model table; it then either stores a whole record and passes on the model's
 * resolution lock, or forgets the sensor. The hooks start out bound to neutral functions, so
 * identification also works before a service has bound its own.
 */
#include "zqstart/device-access/sensor_protocol.h"

#include <cstring>

#include "zqstart/device-access/request_transport.h"

using namespace sensor_state;

namespace {

std::uint32_t NoLockDisable() { return 0; }
void IgnoreResolutionLock(std::int32_t) {}

int SendSimpleCommand(std::uint8_t letter, std::uint16_t value) { return PipeCommand(letter, value, 0, 0, nullptr); }

}  // namespace

SensorSettingHooks& SensorHooks() {
  static SensorSettingHooks hooks{NoLockDisable, IgnoreResolutionLock};
  return hooks;
}

void DecodeStatusReply(const std::uint8_t* reply) {
  StatusWord = GetLe16(reply);
  TemperatureWord = GetLe16(reply + 2);
  // The battery word's high byte is the temperature's low byte; only bits 0-3 are read anywhere.
  BatteryWord = std::uint16_t(reply[4] | reply[2] << 8);
  // Overwrites what SendResolution stored, so the sensor's own report wins at the next status
  // reply. A StatusWord of 0x0204 means STAND BY with STATUS_TA set and gives 1 here.
  HighResolutionActive = (StatusWord & STATUS_TA) ? 1 : 0;
}

// The mask keeps the index inside the 16 names. kNoStatus (0xFFFF) therefore yields entry 15, not
// a read past the table.
const char* StatusOpName(std::uint16_t statusWord) { return StatusOpNames[statusWord & STATUS_OP_MASK]; }
const char* BatteryOpName(std::uint16_t batteryWord) { return BatteryOpNames[batteryWord & BATTERY_OP_MASK]; }

IdentityReply ParseIdentityReply(const std::uint8_t* reply) {
  IdentityReply identity{};
  std::memcpy(identity.serial, reply, sizeof identity.serial);
  identity.model = reply[6];
  // The words are little-endian: bytes 0C 04 give 0x040C, a width of 1036. Byte 7 is skipped.
  identity.width = GetLe16(reply + 8);
  identity.height = GetLe16(reply + 10);
  identity.darkRows = reply[12];
  identity.darkColumns = reply[13];
  return identity;
}

bool IdentityFitsModel(const IdentityReply& identity, const SensorModel& model) {
  // Widened before multiplying, because two 16-bit values promote to int and a large product would
  // overflow it.
  std::uint64_t pixels = std::uint64_t(identity.width) * identity.height;
  std::uint64_t capacity = std::uint64_t(model.Blocks) * std::uint64_t(model.BlockSize);
  // The strict comparisons also refuse a width or height of 0. For model 5 the capacity is 618 x
  // 2048 = 1265664, so 1036 x 1100 = 1139600 fits and 1200 x 1100 = 1320000 does not.
  return identity.darkColumns < identity.width && identity.darkRows < identity.height && pixels <= capacity;
}

int ReadSensorIdentity(std::uint8_t* rawReply) {
  std::uint8_t reply[kIdentityReplySize];
  if (!PipeRequest(SENSOR_IDENTIFY, 0, 0, kIdentityReplySize, reply)) return 0;
  // Copied before the checks, so the caller gets the raw bytes of a refused identity too. A
  // non-null buffer must hold 14 bytes.
  if (rawReply) std::memcpy(rawReply, reply, kIdentityReplySize);
  IdentityReply identity = ParseIdentityReply(reply);
  // A sensor that names no model of the table, or a geometry its model cannot hold, is not
  // read with what an earlier sensor said: the service then holds no identity at all.
  if (identity.model >= kSensorModels || !IdentityFitsModel(identity, SensorModelTable[identity.model])) {
    ForgetSensorIdentity();
    return 1;
  }
  const SensorModel& model = SensorModelTable[identity.model];
  SensorFamily = identity.model;
  SensorIdentityRecord known{};
  known.SensorWidth = identity.width;
  known.SensorHeight = identity.height;
  known.DarkColumns = identity.darkColumns;
  known.DarkRows = identity.darkRows;
  std::memcpy(known.SerialNumber, identity.serial, sizeof identity.serial);
  known.SerialNumber[6] = 0;
  known.Blocks = model.Blocks;
  known.BlockSize = model.BlockSize;
  StoreSensorIdentity(known);
  // The hook is called for a lock of 0 as well, which clears the lock a previously connected model
  // may have set.
  std::int32_t lock = (SensorHooks().lockDisable() & LOCK_DISABLE_RESOLUTION_LOCK) ? 0 : model.ResolutionLock;
  SensorHooks().applyResolutionLock(lock);
  return 1;
}

int SendIntegrationTime(std::uint16_t value) { return SendSimpleCommand(SENSOR_INTEGRATION_TIME, value); }

int SendResolution(std::uint8_t value) {
  // The state follows the command: if sending fails, HighResolutionActive keeps its old value.
  if (!SendSimpleCommand(SENSOR_RESOLUTION, value)) return 0;
  HighResolutionActive = value;
  return 1;
}

int SendIdleMode(std::uint8_t value) { return SendSimpleCommand(SENSOR_IDLE_MODE, value); }

int SendNoXRayGrab() { return SendSimpleCommand(SENSOR_NO_XRAY_GRAB, 0); }

int SendTransferCommand(std::uint8_t letter) {
  const std::uint8_t zeros[kTransferCommandLength] = {};
  return PipeCommand(letter, 0, 0, kTransferCommandLength, zeros);
}

std::uint16_t GetStatusWord(std::uint16_t selector) {
  if (selector == 0) return StatusWord;
  if (selector == 1) return BatteryWord;
  return 0;
}
