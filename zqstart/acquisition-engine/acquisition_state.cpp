// The acquisition's state over the transfer and the poll, which own it.
#include "zqstart/acquisition-engine/acquisition_state.h"

#include "zqstart/acquisition-engine/image_transfer.h"
#include "zqstart/acquisition-engine/status_poll.h"

using namespace poll_state;
using namespace transfer_state;

std::uint8_t GetAcquisitionState() { return TransferActive ? 2 : ImageReady.load(); }

void RequestNoXRayGrab() { NoXRayGrabRequest = 1; }
