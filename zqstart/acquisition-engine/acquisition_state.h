// The acquisition's state as the automation class reads it, and its one request.
#pragma once

#include <cstdint>

// Raises NoXRayGrabRequest for the next poll (the NoXRayGrab method).
void RequestNoXRayGrab();
// 2 while TransferActive is set, else ImageReady (0 or 1).
std::uint8_t GetAcquisitionState();
