// Counting the sensors plugged into the USB ports, through the host controllers and hubs.
#pragma once

#include <cstdint>

constexpr std::uint32_t IOCTL_USB_GET_ROOT_HUB_NAME = 0x220408;
constexpr std::uint32_t IOCTL_USB_GET_NODE_INFORMATION = 0x220408;
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_INFORMATION = 0x22040C;
constexpr std::uint32_t IOCTL_USB_GET_NODE_CONNECTION_NAME = 0x220414;
constexpr std::uint32_t kNodeInformationSize = 76;
constexpr std::uint32_t kConnectionInformationSize = 147;
constexpr std::uint32_t kHostControllers = 10;  // "\\.\HCD0" to "\\.\HCD9"

// The number of ports with a sensor connected; never fails.
std::uint32_t CountConnectedSensors(std::uint32_t* count);
inline std::uint32_t CountConnectedSensors(std::uint32_t /*unused*/, std::uint32_t* count) {
  return CountConnectedSensors(count);
}
