// Bits of the settings lock (the EnableSetting property): each locks the matching choice of
// the control panel. The effective lock is the device's part OR the client's part.
#pragma once

#include <cstdint>

constexpr std::uint16_t SETTING_LOCK_LANGUAGE = 0x1;
constexpr std::uint16_t SETTING_LOCK_INTEGRATION_TIME = 0x2;
constexpr std::uint16_t SETTING_LOCK_RESOLUTION = 0x4;
constexpr std::uint16_t SETTING_LOCK_IMAGE_TYPE = 0x8;
