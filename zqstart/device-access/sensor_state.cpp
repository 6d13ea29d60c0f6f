/*
 * Holds the process-wide sensor values and the constant tables that interpret them. The status
 * words and the family are atomics, while the identity has several fields and therefore goes in
 * and out whole under one short lock. The family selects a row of the model table; the low four
 * bits of the status and battery words select their names.
 */
#include "zqstart/device-access/sensor_state.h"

#include "common/threads/short_lock.h"

namespace sensor_state {
std::atomic<std::uint16_t> StatusWord{kNoStatus};
std::atomic<std::uint16_t> BatteryWord{kNoStatus};
std::atomic<std::uint16_t> TemperatureWord{kNoStatus};

std::uint16_t SensorFirmwareVersion = 0;
std::uint16_t VO = 0;
std::uint16_t WF = 0;
std::uint16_t Nerr1 = 0;
std::uint16_t Nerr2 = 0;
std::uint16_t D1 = 0;
std::uint16_t D2 = 0;
std::uint16_t SensorBetaNumber = 0;

std::uint16_t HighResolutionActive = 1;
std::uint16_t DriverVersion = 0;

std::atomic<std::uint8_t> SensorFamily{kNoSensorFamily};
SensorIdentityRecord SensorIdentity = {};

namespace {

// A function-local static is constructed at its first use, so the lock is ready whenever the first
// caller arrives.
ShortLock& IdentityLock() {
  static ShortLock lock;
  return lock;
}

}  // namespace

void StoreSensorIdentity(const SensorIdentityRecord& identity) {
  ShortLockHeld held(IdentityLock());
  SensorIdentity = identity;
}

SensorIdentityRecord SensorIdentitySnapshot() {
  ShortLockHeld held(IdentityLock());
  // The copy is made before the lock is released, so the caller owns a consistent record and needs
  // no lock to read it.
  return SensorIdentity;
}

void ForgetSensorIdentity() {
  SensorFamily = kNoSensorFamily;
  // StoreSensorIdentity takes the lock itself, so none is held here.
  StoreSensorIdentity(SensorIdentityRecord{});
}
std::uint8_t SensorMap[kSensorMapSize] = {};
}  // namespace sensor_state

// The row number is the model byte of the identity reply, so the order must not change. Blocks x
// BlockSize limits the accepted image size.
const SensorModel SensorModelTable[kSensorModels] = {
    {"Kelvane size 0", 165, 1920, 2, 25, 100},
    {"Kelvane size 1", 618, 2048, 1, 100, 400},
    {"Kelvane size 2", 1011, 2048, 1, 100, 400},
    {"Kelvane size 3", 618, 2048, 1, 100, 400},
    {"Kelvane size 4", 1011, 2048, 1, 100, 400},
    {"Kelvane size 1 YWN", 618, 2048, 0, 100, 400},
    {"Kelvane size 2 YWN", 1011, 2048, 0, 100, 400},
    {"Kelvane size 3 YWN", 618, 2048, 0, 100, 400},
    {"Kelvane size 4 YWN", 1011, 2048, 0, 100, 400},
};

// Positions are the codes themselves: STAND BY, INTEGRATE and READ OUT must stay at 4, 5 and 6 to
// agree with the STATUS_OP constants.
const char* const StatusOpNames[16] = {
    "IDLE",         "WARMUP",          "NULLOFFSET",      "SENSORMAP",       "STAND BY",        "INTEGRATE",
    "READ OUT",     "ELABORAZIONE",    "TRANSF_HIGH",     "TRANSF_LO",       "Not Defined (A)", "Not Defined (B)",
    "Not Defined (C)", "Not Defined (D)", "Not Defined (E)", "WARM UP (F)",
};

const char* const BatteryOpNames[16] = {
    "OK,BAT OK",
    "OK,EXT POWER",
    "TRANSITION (0010)",
    "OK,BAT MISSING OR DAMAGE",
    "WARN,LOW BAT",
    "WARN,NO BAT",
    "FATAL,BAT OFF",
    "FATAL,NO BAT/POWER UP/POWER DOWN",
    "TRANSITION (1000)",
    "OK,EXT POW/BAT IN CHARGE",
    "TRANSITION (1010)",
    "TRANSITION (1011)",
    "TRANSITION (1100)",
    "OK,EXT POW/BAT IN CHARGE (LOW)",
    "TRANSITION (1110)",
    "TRANSITION (1111)",
};
