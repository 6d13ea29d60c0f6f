// The tray icon numbers the engine passes on, and the diagnostic bits it reads, under the
// names the engine's portable code uses; the values are those of the shared codes.
#pragma once

#include <cstdint>

#include "common/service-codes/service_codes.h"

namespace engine_codes {

// SetTrayIcon messages and icon resources.
constexpr std::uint16_t TRAY_ADD = TRAY_ICON_ADD;
constexpr std::uint16_t TRAY_MODIFY = TRAY_ICON_MODIFY;
constexpr std::uint16_t TRAY_DELETE = TRAY_ICON_DELETE;
using ::IconReady;
using ::IconBatteryFault;
using ::IconNoSensor;
using ::IconLowBattery;
using ::IconNotReady;
using ::IconLowBatteryBlink;
using ::IconReadyBlink;
using ::IconBusy;
using ::IconLoading;

// Diagnostic bits of LockDisable that the engine reads.
constexpr std::uint32_t LOCK_MAP_LOG = LOCK_DISABLE_DEBUG_PAGES;
constexpr std::uint32_t LOCK_POLL_LOG = LOCK_DISABLE_POLL_LOG;

using ::STALL_QUESTION_STRING;

}  // namespace engine_codes
