#pragma once
// A one-value channel between a background task and the flow that started
// it: the task sends at most one value and then closes it; the other side
// looks without waiting, or waits for the close with a limit measured on
// the context's clock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "base/clock.hpp"

namespace dz {

template <class T>
class OneShot {
 public:
  void send(T value) {
    std::lock_guard lock(mu_);
    if (!closed_ && !value_) value_ = std::move(value);
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // The value when one was sent; never waits.
  std::optional<T> tryReceive() {
    std::lock_guard lock(mu_);
    std::optional<T> v = std::move(value_);
    value_.reset();
    return v;
  }
  // Waits until closed or until `limit` has passed on `clock`; true when
  // closed. Wakes at once on the close; the limit is checked between short
  // real waits so that a fake clock can end it too.
  bool waitClosed(Clock& clock, std::chrono::nanoseconds limit) {
    const auto deadline = clock.monotonic() + limit;
    std::unique_lock lock(mu_);
    while (!closed_) {
      const auto now = clock.monotonic();
      if (now >= deadline) return false;
      auto slice = std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::milliseconds(10));
      cv_.wait_for(lock, slice);
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::optional<T> value_;
  bool closed_ = false;
};

}  // namespace dz
