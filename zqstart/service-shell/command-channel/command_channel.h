// The service side of the command channel: runs the ServiceCommand that a client wrote
// into the shared command block, when the tray window receives WM_COMMAND
// ID_SERVICE_COMMAND. The commands reach the service through its own automation object;
// CommandTarget is the part of that object the channel uses, so the rules below hold
// whatever stands behind it (zqstart/tray_binding.cpp binds it to Izqusb).
//
// The block is writable by every process of the session. The handler copies the block
// once and works on that copy, so a client that changes the block meanwhile cannot make
// a checked value differ from the one used. What it does with each field:
// - Command: read as a signed byte. Codes 1 to 8 run and are then cleared to 0; every
//   other code is cleared and nothing else changes.
// - IntegrationTime (CMD_OPEN): 1 to 32767 ms. Any other value refuses the whole command:
//   nothing is set and Command stays non-zero, which the client reads as "not run".
// - Logarithmic, Equalize, Despeckle (CMD_SET_PROCESSING): switches, any value is taken.
// - ImagePath (CMD_GET_IMAGE): written byte for byte, at most 259 characters, always
//   NUL-terminated and zero-filled; a path that cannot be written so leaves it empty and
//   gives Result 4 (file not openable).
// - Reserved: never read.
#ifndef ZQ_SERVICE_SHELL_COMMAND_CHANNEL_H
#define ZQ_SERVICE_SHELL_COMMAND_CHANNEL_H

#include <cstdint>
#include <string>

#include "common/command-channel/service_command_block.h"

class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  virtual std::int32_t IsImageGrabbed() = 0;
  // Hands out the path of the next unread image file (no pixels) and returns the
  // GetImageResult; the path is empty when nothing was delivered.
  virtual std::int16_t GetImagePath(std::wstring &path) = 0;
  virtual void SetIntegrationTime(std::int16_t milliseconds) = 0;
  virtual void SetEnableSetting(std::int16_t lock) = 0;
  virtual void NoXRayGrab() = 0;
  virtual std::int32_t StatusFW() = 0;  // BatteryWord << 16 | StatusWord
  virtual std::int16_t Status() = 0;
  virtual void SetLogarithmic(std::int32_t value) = 0;
  virtual void SetEqualize(std::int32_t value) = 0;
  virtual void SetDespeckle(std::int32_t value) = 0;
};

// Runs the command in the block. Without a target or a block nothing is run or written.
// Returns true when Command was cleared.
bool RunServiceCommand(ServiceCommandBlock *block, CommandTarget *target);

#endif
