#pragma once
// Waiting for Ctrl+C (SIGINT), termination (SIGTERM) and a closed terminal
// (SIGHUP) while a command runs: a signal handler only writes the signal
// number into a pipe, and a watcher thread reads it and calls the command's
// callback, so the callback may take locks (CancelToken::cancel does). While a watcher lives, these
// signals no longer end the process; the previous dispositions come back
// when it is destroyed. A signal also sends SIGTERM at once to the live
// child groups (base/process), so no program the command started goes on.
#include <atomic>
#include <functional>
#include <thread>

#include <signal.h>

namespace dz {

class SignalWatcher {
 public:
  // `onSignal` runs on the watcher thread, once, for the first signal.
  explicit SignalWatcher(std::function<void(int)> onSignal);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // The first signal received, or 0; known from the moment the signal
  // arrives, before the callback runs.
  int received() const noexcept;

 private:
  std::function<void(int)> onSignal_;
  std::atomic<int> received_{0};
  int stopPipe_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
  std::thread thread_;

  void watch(int sigFd);
};

// The first signal the latest watcher received, or 0. It stays known once
// that watcher is gone (a lease gives its watcher up while the command is
// still ending) until forgetInterrupt() or the next watcher starts. Work a
// command would begin after a failure (a fallback, another attempt) asks
// first: the signal stopped the command's programs, so what failed after
// it is its doing, and the command is ending.
int interruptReceived() noexcept;
// The interrupted command is over: an in-process run goes on to the next.
void forgetInterrupt() noexcept;

}  // namespace dz
