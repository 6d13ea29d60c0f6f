// The test program's client of the sensor service's command channel: the service's tray
// window "ywnstart", its shared block "kelvane3filemap" and one synchronous WM_COMMAND
// ID_SERVICE_COMMAND a command. Every operation answers as a 16-bit value: kLinkDone,
// kLinkNotOpen or kLinkFailed for commands, the value asked for for queries.
#pragma once

#include <windows.h>

#include <cstdint>

#include "test-program/sensor_link_fields.h"

class CSensorLink {
 public:
  uint16_t Open(uint16_t integrationTime);
  uint16_t Close();
  // path: a buffer of kPathTextSize characters; left untouched while the link is closed.
  uint16_t GetImage(char* path);
  uint16_t IsImageGrabbed();
  // With 0xAA in the upper byte of logarithmic: a query of StatusWord (0xAA00) or
  // BatteryWord (0xAA01); otherwise sets the service's three correction options.
  uint16_t SetProcessing(uint16_t logarithmic, uint16_t equalize, uint16_t despeckle);
  uint16_t NoXRayGrab();
  uint16_t GetStatus();

  bool IsOpen() const;
};

// The one link of the process, null before start-up and after exit.
extern CSensorLink* theSensorLink;
// Filled by GetStatus.
extern uvotest::SensorStatusValues SensorStatus;
