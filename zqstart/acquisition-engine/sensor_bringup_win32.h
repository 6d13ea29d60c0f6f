// The bring-up in the service (Windows): the put of Enable and the poll's recovery.
#pragma once

#include <cstdint>

#include "zqstart/acquisition-engine/sensor_bringup.h"

// The put of `Enable` as the automation class calls it, on any thread. Puts are carried out
// one at a time; a bring-up from another thread first stops polling, so that the poll
// thread never has its handles used or closed under it.
void PutEnable(long value);

// The status poll's recovery: close the device and bring the sensor up again on the poll
// thread (`Enable` 10, then 1). Returns false when a put from another thread or a
// shut-down is under way, which then decides the sensor's state instead.
bool RecoverSensor();
