/*
 * Derives the wall clock and the monotonic clock from one elapsed duration, so a sleep or an
 * advance moves both together without any real waiting.
 */
#include "support/fake_clock.hpp"

namespace dz::testing {

namespace {
// A fixed start keeps timestamps in test output stable: 2026-01-02T03:04:05Z.
const auto kWallStart = std::chrono::system_clock::time_point(std::chrono::seconds(1767323045));
const auto kMonoStart = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
}  // namespace

std::chrono::system_clock::time_point FakeClock::now() {
  std::lock_guard lock(mu_);
  return kWallStart + std::chrono::duration_cast<std::chrono::system_clock::duration>(elapsed_);
}

std::chrono::steady_clock::time_point FakeClock::monotonic() {
  std::lock_guard lock(mu_);
  return kMonoStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed_);
}

void FakeClock::sleep(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  // Recorded even when zero or negative, though only a positive duration moves time: 5s and then
  // -1s lists both and leaves 5s elapsed.
  sleeps_.push_back(d);
  if (d > std::chrono::nanoseconds::zero()) elapsed_ += d;
}

void FakeClock::advance(std::chrono::nanoseconds d) {
  std::lock_guard lock(mu_);
  // Applied as given and not added to sleeps(), so a test can move time without disturbing the
  // recorded pauses.
  elapsed_ += d;
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

std::chrono::nanoseconds FakeClock::elapsed() const {
  std::lock_guard lock(mu_);
  return elapsed_;
}

}  // namespace dz::testing
