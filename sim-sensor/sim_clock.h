// The simulated sensor's time: real for the service, virtual for tests (a pause advances it).
#pragma once

#include <atomic>
#include <cstdint>

class SimClock {
 public:
  virtual ~SimClock() = default;
  virtual std::uint32_t Now() = 0;  // milliseconds
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

class RealClock final : public SimClock {
 public:
  std::uint32_t Now() override;
  void Sleep(std::uint32_t milliseconds) override;
};

// Every pause moves time on at once; a pause of 0 yields, so spinning threads progress.
class VirtualClock final : public SimClock {
 public:
  std::uint32_t Now() override { return now_.load(); }
  void Sleep(std::uint32_t milliseconds) override;
  void Advance(std::uint32_t milliseconds) { now_ += milliseconds; }

 private:
  std::atomic<std::uint32_t> now_{1000};
};
