#pragma once
// A clock for command tests: sleeping advances it at once and is recorded,
// so retry pauses and polling loops take no real time.
#include <chrono>
#include <mutex>
#include <vector>

#include "base/clock.hpp"

namespace dz::testing {

class FakeClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() override;
  std::chrono::steady_clock::time_point monotonic() override;
  void sleep(std::chrono::nanoseconds d) override;

  void advance(std::chrono::nanoseconds d);
  // Every sleep so far, in order.
  std::vector<std::chrono::nanoseconds> sleeps() const;
  std::chrono::nanoseconds elapsed() const;

 private:
  mutable std::mutex mu_;
  std::chrono::nanoseconds elapsed_{0};
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace dz::testing
