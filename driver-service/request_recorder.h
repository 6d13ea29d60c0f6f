// What the service asked of the driver, for the simulated sensor's request log.
#pragma once

#include <cstdint>

// Records the requests the service made in the simulated sensor's log (ZQ_SIM_LOG), in its form.
class RequestRecorder {
 public:
  virtual ~RequestRecorder() = default;
  virtual void Read(std::uint32_t count, std::uint32_t moved) = 0;
  virtual void Write(const void* buffer, std::uint32_t count) = 0;
  virtual void Control(std::uint32_t code, const std::uint8_t* input, std::uint32_t inLength, bool onPipe) = 0;
};
