// What the test program takes out of the service's command block after a command: the
// handed-out path, bounded however the service filled it, and the status words, which
// count only when the service ran the query.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/command-channel/service_command_block.h"

namespace uvotest {

// SensorStatus: the service's status code and the sensor's two status words.
struct SensorStatusValues {
  uint16_t Code = 300;
  uint16_t StatusWord = 0xFFFF;
  uint16_t BatteryWord = 0xFFFF;
};

// What the status reads while the service is not reached.
constexpr SensorStatusValues kNotConnectedStatus{};

// The link's answers.
constexpr uint16_t kLinkDone = 0;
constexpr uint16_t kLinkNotOpen = 1;
constexpr uint16_t kLinkFailed = 0x10;

// Copies ImagePath into out (kPathTextSize bytes): at most kPathTextSize - 1 bytes,
// always terminated, even when the service filled all 260 bytes.
void CopyHandedPath(char* out, const ServiceCommandBlock& block);

// The status after CMD_GET_STATUS: the block's values when the service cleared the
// Command byte, otherwise (service gone, command not run) the not-connected values.
SensorStatusValues StatusAfterQuery(const ServiceCommandBlock& block);

}  // namespace uvotest
