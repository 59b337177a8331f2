#pragma once
// The maintenance lease: keeps a sleepy stack awake while a command deploys
// to it or holds a shell open on it. Taking the lease switches the stack's
// maintenance mode on, a renewer thread switches it on again every interval
// (after a failure: one minute later), and releasing switches it off once,
// after the renewer has stopped, so no renewal can race the switch-off.
// While the lease is held, SIGINT, SIGTERM and SIGHUP release it first and
// then end the process with 130, 143 or 129 through the context's exit; a cancelled run
// never leaves the stack held.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "api/client.hpp"
#include "base/context.hpp"

namespace dz {
class SignalWatcher;
}  // namespace dz

namespace dz::deploy {

inline constexpr std::chrono::seconds kMaintenanceRenewal{300};
inline constexpr std::chrono::seconds kMaintenanceRetry{60};

// nullptr for nullptr; otherwise "disable stack maintenance: %w; disable it
// in admin or wait for the last 15-minute lease to expire".
std::exception_ptr maintenanceCleanupError(std::exception_ptr err);

class MaintenanceLease {
 public:
  // Not sleepy: a lease that does nothing, without output or request.
  // Otherwise enables maintenance (on failure: one clean-up disable and
  // "enable stack maintenance: %w", joined with the clean-up error).
  static std::unique_ptr<MaintenanceLease> take(const Context& ctx, const api::Client& client, int64_t companyID,
                                                int64_t stackID, bool sleepy,
                                                std::chrono::seconds interval = kMaintenanceRenewal);
  // Releases when nobody did (the result is dropped) and joins the threads.
  ~MaintenanceLease();
  MaintenanceLease(const MaintenanceLease&) = delete;
  MaintenanceLease& operator=(const MaintenanceLease&) = delete;

  // Switches maintenance off, once; every call (from any thread) waits for
  // the first to finish and returns its result: nullptr, or the clean-up
  // error.
  std::exception_ptr release();
  // release() and then waits for the interrupt watcher, so interruptExit()
  // is settled. The owner's thread only.
  std::exception_ptr end();

  // The exit status an interrupt asked for when the context's exit did not
  // end the process (in-process runs), else nullopt.
  std::optional<int> interruptExit() const;

 private:
  MaintenanceLease(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                   std::chrono::seconds interval);

  void start();
  void renew(std::chrono::steady_clock::time_point due);
  void watchInterrupts();
  // Waits until `due` on the context's clock; false when stopped first.
  bool waitUntil(std::chrono::steady_clock::time_point due, std::unique_lock<std::mutex>& lock);

  const Context& ctx_;
  api::Client client_;
  int64_t companyID_;
  int64_t stackID_;
  std::chrono::seconds interval_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  int signal_ = 0;
  std::optional<int> interruptExit_;

  std::mutex releaseMu_;
  bool released_ = false;
  std::exception_ptr releaseResult_;

  std::unique_ptr<SignalWatcher> signals_;
  std::thread renewer_;
  std::thread watcher_;
};

// Joins a command's own result with the lease's release result: both
// messages, each on its own line; the release error alone when the command
// succeeded. A guidance block stays a block with the release error below it.
std::exception_ptr joinReleaseError(std::exception_ptr result, std::exception_ptr releaseErr);

// Runs `body` while `lease` is held, then releases it on every way out and
// throws the joined result. An interrupt that could not end the process
// (in-process runs) ends the run with its exit status.
template <class F>
void holdingLease(MaintenanceLease& lease, F&& body) {
  std::exception_ptr result;
  try {
    body();
  } catch (...) {
    result = std::current_exception();
  }
  std::exception_ptr joined = joinReleaseError(result, lease.end());
  if (auto code = lease.interruptExit()) throw ExitRequest(*code);
  if (joined) std::rethrow_exception(joined);
}

}  // namespace dz::deploy
