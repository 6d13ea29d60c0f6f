// The tray icon numbers the engine passes on, and the diagnostic bits it reads, as the
// engine's portable code sees them (the tray's own header is Windows-only).
#pragma once

#include <cstdint>

namespace engine_codes {

// SetTrayIcon messages and icon resources.
enum : uint16_t { TRAY_ADD = 0, TRAY_MODIFY = 1, TRAY_DELETE = 2 };
enum : uint16_t {
  IconReady = 225,
  IconBatteryFault = 226,
  IconNoSensor = 227,
  IconLowBattery = 228,
  IconNotReady = 229,
  IconLowBatteryBlink = 230,
  IconReadyBlink = 232,
  IconBusy = 233,
  IconLoading = 235,
};

// Diagnostic bits of LockDisable that the engine reads.
enum : uint32_t { LOCK_MAP_LOG = 0x2, LOCK_POLL_LOG = 0x10 };

// The language string of the stall box.
enum : uint16_t { STALL_QUESTION_STRING = 1162 };

}  // namespace engine_codes
