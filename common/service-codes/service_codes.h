// Codes the layers of the sensor service share: coded message kinds and codes, the bits of
// LockDisable and of the settings lock, the tray icon resources and the language strings
// the service asks for by number. Portable and header only; every layer may use it. The
// icon generator and the build read the tray icon ids from this file, one per line in the
// form "  IconName = <id>,".
#pragma once

#include <cstddef>
#include <cstdint>

// Kinds of a coded message.
enum MessageKind : std::uint16_t {
  KIND_ERROR = 1,    // error dialog 223
  KIND_WARNING = 2,  // warning dialog 222
  KIND_CLEAR = 4,    // clear the current message
};

// A code is also the string id of its text in the language library.
enum MessageCode : std::uint16_t {
  MSG_UNSUPPORTED_OS = 0x100,
  MSG_DEVICE_OPEN_FAILED = 0x101,
  MSG_FIRMWARE_FAILED = 0x103,
  MSG_FILE_WRITE_FAILED = 0x200,
  MSG_IMAGES_WAITING = 0x202,
  MSG_DEVICE_NOT_FOUND = 0x300,
  MSG_LOW_BATTERY = 0x400,
  MSG_BATTERY_OFF = 0x401,
  MSG_SENSOR_NOT_READY = 0x500,
};

// Language string asking whether to retry a stalled transfer.
constexpr std::uint16_t STALL_QUESTION_STRING = 1162;

// LockDisable bits: diagnostics and overrides of the debug property.
constexpr std::uint16_t LOCK_DISABLE_RESOLUTION_LOCK = 0x1;
constexpr std::uint16_t LOCK_DISABLE_DEBUG_PAGES = 0x2;
constexpr std::uint16_t LOCK_DISABLE_HISTOGRAM_FILES = 0x4;
constexpr std::uint16_t LOCK_DISABLE_TRANSFER_LOG = 0x8;
constexpr std::uint16_t LOCK_DISABLE_POLL_LOG = 0x10;
constexpr std::uint16_t LOCK_DISABLE_TEST_IMAGE = 0x20;
constexpr std::uint16_t LOCK_DISABLE_16BIT_COPIES = 0x40;
constexpr std::uint16_t LOCK_DISABLE_DOSE_PAGE = 0x80;
constexpr std::uint16_t LOCK_DISABLE_PARAMETERS = 0x100;

// Bits of the settings lock (the EnableSetting property): each locks the matching choice of
// the control panel. The effective lock is the device's part OR the client's part.
constexpr std::uint16_t SETTING_LOCK_LANGUAGE = 0x1;
constexpr std::uint16_t SETTING_LOCK_INTEGRATION_TIME = 0x2;
constexpr std::uint16_t SETTING_LOCK_RESOLUTION = 0x4;
constexpr std::uint16_t SETTING_LOCK_IMAGE_TYPE = 0x8;

// Icon resources of the service, one per sensor state shown in the notification area.
enum TrayIconState : std::uint16_t {
  IconReady = 225,            // the sensor on a green disc
  IconBatteryFault = 226,     // the sensor on a red disc
  IconNoSensor = 227,         // the sensor under a red diagonal cross
  IconLowBattery = 228,       // the sensor on a yellow disc
  IconNotReady = 229,         // the sensor under a yellow diagonal cross
  IconLowBatteryBlink = 230,  // the sensor on a white disc, on a yellow square
  IconReadyBlink = 232,       // the sensor on a white disc, on a green square
  IconBusy = 233,             // an hourglass
  IconLoading = 235,          // a green ring crossed by a diagonal bar
};

// SetTrayIcon actions.
enum TrayIconAction : std::uint16_t {
  TRAY_ICON_ADD = 0,
  TRAY_ICON_MODIFY = 1,
  TRAY_ICON_DELETE = 2,
};

// How MakeImagePath finds or makes an image file name.
enum ImagePathMode : std::uint16_t {
  IMAGE_FIRST = 1,
  IMAGE_LAST = 2,
  IMAGE_NEW = 3,
  IMAGE_NEXT = 4,
  IMAGE_PEEK = 5,
  IMAGE_RAW_EXT = 0x100,  // flag: the found or made name ends in "raw"
};

// Bytes of a path or setting text buffer (the command block's image path, the image file
// names, the settings' texts), terminating NUL included; also the characters of every
// string property handed out.
constexpr std::size_t kPathTextSize = 260;
