#pragma once
// Cancellation of long-running requests (log streams). One side keeps a
// copy of the token and calls cancel(), for example from a signal watcher;
// the request checks it and is woken up by it.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace dz {

// What a cancelled request throws.
class CancelledError : public Error {
 public:
  CancelledError() : Error("request cancelled") {}
};

// Copies share one state; cancelling any copy cancels them all. Safe to use
// from several threads, but not from a signal handler (it takes a lock):
// cancel from a thread that waits for the signal instead.
class CancelToken {
 public:
  CancelToken();

  void cancel() const;
  bool cancelled() const noexcept;

  // Runs `f` once when the token is cancelled (at once when it already is).
  // `f` runs on the cancelling thread while the token's lock is held, so
  // it must be short and must not touch the token. The returned id removes
  // the callback; once removeCallback returns, `f` is not running and will
  // not run.
  uint64_t onCancel(std::function<void()> f) const;
  void removeCallback(uint64_t id) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace dz
