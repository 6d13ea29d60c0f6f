// Makes the driver's device platform without its header (which brings wdm.h along).
#pragma once

#include "driver-service/request_recorder.h"
#include "kernel-harness/sensor_access.h"
#include "zqstart/device-access/device_platform.h"

// `rest` answers what is not the driver's; `log` (may be null) receives the bus's requests.
DevicePlatform* NewDriverDevicePlatform(DevicePlatform& rest, kh::SensorAccess& sensor, RequestRecorder& recorder,
                                        const char* log);
