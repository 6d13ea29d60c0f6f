// The sensor's vocabulary: command letters, the status and identification replies, and the
// operations that send single commands.
#pragma once

#include <cstdint>

#include "zqstart/device-access/sensor_state.h"

enum SensorCommand : std::uint8_t {
  SENSOR_IDENTIFY = 'A',
  SENSOR_STATUS = 'B',
  SENSOR_WAKE = 'C',
  SENSOR_INTEGRATION_TIME = 'D',
  SENSOR_RESOLUTION = 'E',
  SENSOR_IDLE_MODE = 'F',
  SENSOR_TRANSFER_HIGH = 'H',
  SENSOR_TRANSFER_LOW = 'I',
  SENSOR_NO_XRAY_GRAB = 'J',
  SENSOR_READ_MAP = 'L',
};

constexpr std::uint16_t kStatusRequestLength = 6;
constexpr std::uint16_t kIdentityReplySize = 14;
constexpr std::uint16_t kTransferCommandLength = 4;  // 'H' and 'I' carry four zero data bytes

// The setting lock bits, SETTING_LOCK_RESOLUTION among them, and the LockDisable bits.
#include "common/service-codes/service_codes.h"

// Decoding of a status reply (at least 6 bytes) into StatusWord, TemperatureWord, BatteryWord
// (low byte from byte 4, high byte from byte 2) and HighResolutionActive.
void DecodeStatusReply(const std::uint8_t* reply);
const char* StatusOpName(std::uint16_t statusWord);
const char* BatteryOpName(std::uint16_t batteryWord);

// What the identification brings, parsed from the 14-byte reply.
struct IdentityReply {
  std::uint8_t serial[6];
  std::uint8_t model;
  std::uint16_t width;
  std::uint16_t height;
  std::uint8_t darkRows;
  std::uint8_t darkColumns;
};
IdentityReply ParseIdentityReply(const std::uint8_t* reply);
// A geometry the model's memory can hold: dark columns below the width, dark rows below the
// height, width x height within Blocks x BlockSize.
bool IdentityFitsModel(const IdentityReply& identity, const SensorModel& model);

// Hooks the identification applies the model's resolution lock through (the service binds them
// to its settings and automation object).
struct SensorSettingHooks {
  std::uint32_t (*lockDisable)();                 // the LockDisable setting
  void (*applyResolutionLock)(std::int32_t lock); // 0 clear the lock bit; 1/2 force standard/high
};
SensorSettingHooks& SensorHooks();

// 1 when the sensor answered, 0 when the request failed (nothing changes then). An answer
// that names no model of the table, or a geometry the model cannot hold, leaves no identity.
int ReadSensorIdentity(std::uint8_t* rawReply);
int SendIntegrationTime(std::uint16_t value);
int SendResolution(std::uint8_t value);
int SendIdleMode(std::uint8_t value);
int SendNoXRayGrab();
// 0: StatusWord; 1: BatteryWord; any other: 0.
std::uint16_t GetStatusWord(std::uint16_t selector);
// Sends 'H' or 'I' with its four zero data bytes.
int SendTransferCommand(std::uint8_t letter);
