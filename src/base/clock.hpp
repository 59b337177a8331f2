#pragma once
// Time as commands see it. Every wait of a command (retry pauses, polling
// an endpoint, deadlines) goes through the context's clock, so tests run
// them against a fake clock that advances at once instead of sleeping.
#include <chrono>
#include <memory>

namespace dz {

class Clock {
 public:
  virtual ~Clock() = default;
  // Wall-clock time, for timestamps shown or sent.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Monotonic time, for deadlines and elapsed times.
  virtual std::chrono::steady_clock::time_point monotonic() = 0;
  virtual void sleep(std::chrono::nanoseconds d) = 0;

  // The real clock, shared by every context of the process.
  static std::shared_ptr<Clock> system();
};

}  // namespace dz
