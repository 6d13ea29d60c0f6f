// The connected sensor's state as the last replies left it: status words, identity, map and
// the values the control panel shows. Written by the status poll and the identification.
//
// Thread rule: written only by the thread that holds the device (the status poll thread, or
// the bring-up while polling is stopped); any other thread reads them a value at a time and
// must not rely on two of them belonging to the same reply.
#pragma once

#include <atomic>
#include <cstdint>

// StatusWord bits.
constexpr std::uint16_t STATUS_OP_MASK = 0x000F;
constexpr std::uint16_t STATUS_PS = 0x0010;  // present and ready
constexpr std::uint16_t STATUS_B = 0x0020;
constexpr std::uint16_t STATUS_TS = 0x0100;
constexpr std::uint16_t STATUS_TA = 0x0200;  // high resolution active
constexpr std::uint16_t STATUS_TI = 0x0400;
constexpr std::uint16_t STATUS_IP = 0x0800;  // image present
constexpr std::uint16_t STATUS_GI = 0x1000;
constexpr std::uint16_t BATTERY_OP_MASK = 0x000F;
constexpr std::uint16_t STATUS_OP_STAND_BY = 4;
constexpr std::uint16_t STATUS_OP_INTEGRATE = 5;
constexpr std::uint16_t STATUS_OP_READ_OUT = 6;
constexpr std::uint16_t kNoStatus = 0xFFFF;  // before the first reply and while no sensor answers

// Thread rule: written only by the thread that holds the device (the status poll thread, or
// the bring-up while polling is stopped). The status words and the family are atomics, read
// whole by every thread; the identity is read through its snapshot; the other words are read
// a value at a time and two of them need not belong to the same reply.
namespace sensor_state {
// Sensor-reported words, 0xFFFF at program start.
extern std::atomic<std::uint16_t> StatusWord;
extern std::atomic<std::uint16_t> BatteryWord;
extern std::atomic<std::uint16_t> TemperatureWord;

// Words 50-62 of the last valid 'B' reply over the pipes.
extern std::uint16_t SensorFirmwareVersion;
extern std::uint16_t VO;
extern std::uint16_t WF;
extern std::uint16_t Nerr1;
extern std::uint16_t Nerr2;
extern std::uint16_t D1;
extern std::uint16_t D2;
extern std::uint16_t SensorBetaNumber;

extern std::uint16_t HighResolutionActive;  // 1 at program start
extern std::uint16_t DriverVersion;         // second word of the last RevisionReply
}  // namespace sensor_state

constexpr std::uint8_t kNoSensorFamily = 255;
constexpr std::uint8_t kSensorModels = 9;
namespace sensor_state {
extern std::atomic<std::uint8_t> SensorFamily;  // row of SensorModelTable; 255 when unknown
}  // namespace sensor_state

struct SensorIdentityRecord {
  std::uint8_t SerialNumber[7];  // reply bytes 0-5 and a zero byte
  std::uint8_t DarkRows;
  std::uint8_t DarkColumns;
  std::uint32_t SensorHeight;
  std::uint32_t SensorWidth;
  std::int32_t BlockSize;
  std::int32_t Blocks;
};
namespace sensor_state {
// Written only by the identification on the poll thread, through StoreSensorIdentity;
// other threads read it only through SensorIdentitySnapshot, never half old, half new.
extern SensorIdentityRecord SensorIdentity;
void StoreSensorIdentity(const SensorIdentityRecord& identity);
SensorIdentityRecord SensorIdentitySnapshot();
// No sensor identified: SensorFamily 255 and every identity field 0, as at program start.
void ForgetSensorIdentity();
}  // namespace sensor_state

// The serial number as a number: the first four bytes of SerialNumber, little-endian.
inline std::int32_t SerialNumberValue(const SensorIdentityRecord& identity) {
  const std::uint8_t* s = identity.SerialNumber;
  return std::int32_t(std::uint32_t(s[0]) | std::uint32_t(s[1]) << 8 | std::uint32_t(s[2]) << 16 |
                      std::uint32_t(s[3]) << 24);
}

constexpr std::uint32_t kSensorMapSize = 1024;
constexpr std::uint32_t kSensorMapPiece = 64;
namespace sensor_state {
extern std::uint8_t SensorMap[kSensorMapSize];
}  // namespace sensor_state

struct SensorModel {
  const char* Name;
  std::int32_t Blocks;
  std::int32_t BlockSize;
  std::int32_t ResolutionLock;  // 0 free, 1 standard only, 2 high only
  std::int32_t MstrL;
  std::int32_t MstrH;
};
extern const SensorModel SensorModelTable[kSensorModels];

// Display names of StatusOp and BatteryOp.
extern const char* const StatusOpNames[16];
extern const char* const BatteryOpNames[16];
