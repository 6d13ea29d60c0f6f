// The accessors of the sensor protocol that read the state of the transfer and the poll; they
// live in the service only, beside the modules that own that state.
#include "zqstart/acquisition-engine/image_transfer.h"
#include "zqstart/device-access/sensor_protocol.h"
#include "zqstart/acquisition-engine/status_poll.h"

std::uint8_t GetAcquisitionState() { return TransferActive ? 2 : ImageReady.load(); }

void RequestNoXRayGrab() { NoXRayGrabRequest = 1; }
