// Restarting the sensor's device node ("ZqUsbDrv..." nodes) through the class installer.
#pragma once

#include <cstdint>

#include "zqstart/device-access/device_platform.h"

constexpr char kSensorNodePrefix[] = "ZqUsbDrv";

// 1 once the walk has run, 0 when the device information list cannot be had.
int RestartSensorDevice();
int WalkDeviceNodes(PlatformList list);
int ChangeDeviceState(std::uint32_t stateChange, std::uint32_t memberIndex, PlatformList list);
// The node name rule: its first eight characters are exactly "ZqUsbDrv".
bool IsSensorNodeName(const char* name);
