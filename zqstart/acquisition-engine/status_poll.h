// The status poll: one thread that polls the sensor every 200 ms, follows its state, serves
// the requests that other parts of the service raise, and recovers a lost sensor.
//
// Other threads raise a request by storing its value into the flag (for example
// `IdentifyRequest = 1;`); the poll takes and clears each flag in one atomic step before it
// sends the command, so a request raised meanwhile stays for the next cycle.
#pragma once

#include <atomic>
#include <cstdint>

class EnginePort;

// Thread rule: every value is an atomic, read and written whole. Request flags are raised
// by any thread and taken by the poll thread (TakeRequest); the counters, times, events and
// PollActive are written by the poll thread only; WorkerState and PollEnable by the thread
// that starts or stops the workers.
namespace poll_state {
// Run state of the poll and watchdog threads: 1 running, 0 stop requested (or not
// started), 2 the poll thread has stopped.
extern std::atomic<uint16_t> WorkerState;
extern std::atomic<int32_t> PollEnable;  // request to poll (bring-up / shut-down)
extern std::atomic<int32_t> PollActive;  // acknowledgement, written by the poll thread only

// Events already shown, so that each warning comes once per occurrence.
enum : uint16_t {
  EVENT_SENSOR_NOT_READY = 0x1,
  EVENT_LOW_BATTERY = 0x2,
  EVENT_BATTERY_OFF = 0x4,
  EVENT_IMAGE_NOT_WRITTEN = 0x8,  // the last image file could not be written: kept until one is
  EVENT_IDENTITY_REFUSED = 0x10,  // the sensor's identity cannot be used: kept until one can
};
extern std::atomic<uint16_t> EventsSent;

// Request flags, served and cleared by the next poll.
extern std::atomic<uint16_t> IdentifyRequest;
extern std::atomic<uint16_t> IntegrationTimeRequest;
extern std::atomic<uint16_t> RevisionRequest;     // 1 at program start
extern std::atomic<uint16_t> IdleModeRequest;     // 1 idle mode on, 2 off
extern std::atomic<uint16_t> ResolutionRequest;   // waits for "STAND BY"
extern std::atomic<uint16_t> NoXRayGrabRequest;   // dropped when a ready sensor goes away
// 1 once the sensor opened last has been seen present (PS); a sensor still coming up after
// an open keeps an acquisition asked for meanwhile.
extern std::atomic<uint8_t> SensorReadySinceOpen;
extern std::atomic<uint16_t> SensorMapRequest;    // 1 read the map, 2 read it and log it
extern std::atomic<uint16_t> SensorMapOffset;     // next piece of the map (0-1024)
extern std::atomic<uint16_t> RequestedResolution; // 1 high, 0 standard; 1 at program start

extern std::atomic<uint32_t> PollOkCount;    // cycles with a valid status reply
extern std::atomic<uint32_t> PollFailCount;  // failed status requests
extern std::atomic<uint16_t> DeviceLost;     // 1 after a failed reopen
extern std::atomic<uint32_t> LowBatteryTime;
extern std::atomic<uint32_t> KeepAliveTime;
extern std::atomic<uint8_t> IconBlinkPhase;
extern std::atomic<uint32_t> IconBlinkTime;

// Bumped by the poll thread at every step and pause: shows others that it still moves.
extern std::atomic<uint32_t> PollHeartbeat;
// 1 while the watchdog finds the poll standing still in a request: the status words are
// the last ones seen, not the sensor's now, so clients are given no status. Cleared by the
// next status reply and by the recovery.
extern std::atomic<uint8_t> StatusStale;

// The image the sensor holds (IP). Owed: a transfer of it began and it has been neither
// stored nor told lost; a transfer ended from outside (RETRY, Abort) leaves it owed, and the
// poll thread that takes over reads it or, once it is gone, tells the user it is lost.
// GivenUp: it has been told lost (or its command could not be sent): no further attempt on
// it until the sensor shows another image.
extern std::atomic<uint8_t> ImageOwed;
extern std::atomic<uint8_t> ImageGivenUp;
}  // namespace poll_state


// Takes a request and clears it in one atomic step; returns the value it held.
inline uint16_t TakeRequest(std::atomic<uint16_t>& flag) { return flag.exchange(0); }

// One poll cycle and the poll thread's loop, over the service (or a test) behind `port`.
void PollSensor(EnginePort& port);
void RunStatusPoll(EnginePort& port);
