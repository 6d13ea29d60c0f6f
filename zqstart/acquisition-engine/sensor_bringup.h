// The sensor bring-up and shut-down behind the automation property `Enable`.
//
// A put of a non-zero value other than 10 brings the sensor up (system check, language,
// device open, firmware download with the retries of each system, idle mode off, polling
// enabled, worker threads started); 0 shuts it down; 10 only closes the device (the status
// poll's recovery, before it brings the sensor up again on the poll thread).
#pragma once

#include <atomic>
#include <cstdint>

class EnginePort;
struct OsVersion;

// Thread rule: written by the bring-up and shut-down (one put of Enable at a time, see
// PutEnable) and by the poll's recovery on the poll thread; each value is an atomic, read
// whole from any thread.
namespace bringup_state {
extern std::atomic<int32_t> Enable;        // the last value taken
extern std::atomic<uint16_t> FwFailCount;  // failed downloads; 1000 once reported
extern std::atomic<uint16_t> FwFailed;     // the last download failed
extern std::atomic<int16_t> StopRequest;   // 1 for the length of a shut-down
// PollOkCount when "images waiting" was last shown: a recovery that repeats the bring-up at
// every cycle does not show it again until the sensor has answered in between.
extern std::atomic<uint32_t> ImagesWaitingShownAtPoll;
}  // namespace bringup_state

// The system family of a platform version (0 when the service does not support it).
uint16_t OsFamilyFromVersion(const OsVersion& version);

// The put of `Enable` with the caller already holding the right to change it (one put at
// a time; see PutEnable).
void ApplyEnable(EnginePort& port, int32_t value);
