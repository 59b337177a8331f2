#include "deploy/maintenance.hpp"

#include <fmt/format.h>

#include <csignal>

#include "api/stacks.hpp"
#include "base/interrupts.hpp"
#include "base/signal_watch.hpp"
#include "term/errors.hpp"

namespace dz::deploy {

namespace {

// The renewer waits on the context's clock; it looks again at least this
// often so a clock that jumps (a test's fake clock) is noticed.
constexpr std::chrono::milliseconds kClockLook{100};

std::exception_ptr joinMessages(const std::exception_ptr& first, const std::exception_ptr& second) {
  if (!first) return second;
  if (!second) return first;
  return std::make_exception_ptr(Error(errorMessage(first) + "\n" + errorMessage(second)));
}

}  // namespace

std::exception_ptr maintenanceCleanupError(std::exception_ptr err) {
  if (!err) return nullptr;
  return std::make_exception_ptr(Error("disable stack maintenance: " + errorMessage(err) +
                                           "; disable it in admin or wait for the last 15-minute lease to expire",
                                       err));
}

std::exception_ptr joinReleaseError(std::exception_ptr result, std::exception_ptr releaseErr) {
  if (!releaseErr) return result;
  if (!result) return releaseErr;
  // A guidance block is printed whole by the entry point; the release
  // error goes below it so neither is lost.
  if (const auto* pretty = findInChain<PrettyError>(result)) {
    std::string block = pretty->what();
    if (!block.empty() && block.back() != '\n') block += '\n';
    return std::make_exception_ptr(PrettyError(block + errorMessage(releaseErr) + "\n"));
  }
  return joinMessages(result, releaseErr);
}

MaintenanceLease::MaintenanceLease(const Context& ctx, const api::Client& client, int64_t companyID, int64_t stackID,
                                   std::chrono::seconds interval)
    : ctx_(ctx), client_(client), companyID_(companyID), stackID_(stackID), interval_(interval) {}

std::unique_ptr<MaintenanceLease> MaintenanceLease::take(const Context& ctx, const api::Client& client,
                                                         int64_t companyID, int64_t stackID, bool sleepy,
                                                         std::chrono::seconds interval) {
  std::unique_ptr<MaintenanceLease> lease(new MaintenanceLease(ctx, client, companyID, stackID, interval));
  if (!sleepy) {
    lease->released_ = true;
    return lease;
  }
  lease->start();
  return lease;
}

void MaintenanceLease::start() {
  // Subscribe before enabling, so an interrupt from now on is not lost.
  signals_ = std::make_unique<SignalWatcher>([this](int sig) {
    std::lock_guard lock(mu_);
    signal_ = sig;
    cv_.notify_all();
  });
  *ctx_.err << "Enabling maintenance mode to wake the sleepy stack and keep it running.\n";
  ctx_.err->flush();
  try {
    api::SetStackMaintenance(client_, companyID_, stackID_, true);
  } catch (...) {
    std::exception_ptr enableErr;
    try {
      rethrowWithContext("enable stack maintenance");
    } catch (...) {
      enableErr = std::current_exception();
    }
    std::exception_ptr cleanupErr;
    try {
      api::SetStackMaintenance(client_, companyID_, stackID_, false);
    } catch (...) {
      cleanupErr = maintenanceCleanupError(std::current_exception());
    }
    signals_.reset();
    {
      std::lock_guard lock(releaseMu_);
      released_ = true;
    }
    if (!cleanupErr) std::rethrow_exception(enableErr);
    // The enable error stays the cause so callers can still find it.
    throw Error(errorMessage(enableErr) + "\n" + errorMessage(cleanupErr), enableErr);
  }
  // The first renewal is due one interval after the lease was taken.
  renewer_ = std::thread([this, due = ctx_.clock->monotonic() + interval_] { renew(due); });
  watcher_ = std::thread([this] { watchInterrupts(); });
}

bool MaintenanceLease::waitUntil(std::chrono::steady_clock::time_point due, std::unique_lock<std::mutex>& lock) {
  while (!stop_) {
    auto now = ctx_.clock->monotonic();
    if (now >= due) return true;
    cv_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(due - now, kClockLook));
  }
  return false;
}

void MaintenanceLease::renew(std::chrono::steady_clock::time_point due) {
  std::unique_lock lock(mu_);
  while (waitUntil(due, lock)) {
    // The next renewal counts from when this one started, whatever the
    // request takes.
    const auto started = ctx_.clock->monotonic();
    lock.unlock();
    std::string failure;
    try {
      api::SetStackMaintenance(client_, companyID_, stackID_, true);
    } catch (...) {
      failure = errorMessage(std::current_exception());
      if (failure.empty()) failure = "unknown error";
    }
    if (!failure.empty()) {
      *ctx_.err << fmt::format("Could not renew stack maintenance: {}. Retrying in one minute.\n", failure);
      ctx_.err->flush();
    }
    lock.lock();
    due = started + (failure.empty() ? std::chrono::steady_clock::duration(interval_)
                                     : std::chrono::steady_clock::duration(kMaintenanceRetry));
  }
}

void MaintenanceLease::watchInterrupts() {
  int sig = 0;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return stop_ || signal_ != 0; });
    if (signal_ == 0) return;
    sig = signal_;
  }
  std::exception_ptr err = release();
  if (err) {
    *ctx_.err << errorMessage(err) << "\n";
  }
  // Where the interrupted command stands, as its last line.
  if (const std::string_view note = interruptNote(); !note.empty()) *ctx_.err << note << "\n";
  ctx_.err->flush();
  // 130 for Ctrl+C; 143 for termination, 129 for a closed terminal.
  const int code = sig == SIGINT ? 130 : 128 + sig;
  {
    std::lock_guard lock(mu_);
    interruptExit_ = code;
  }
  try {
    ctx_.exit(code);  // the process's own context does not return
  } catch (...) {
    // An in-process run: the command ends with the status when it next
    // ends the lease (holdingLease).
  }
}

std::exception_ptr MaintenanceLease::release() {
  std::lock_guard guard(releaseMu_);
  if (released_) return releaseResult_;
  released_ = true;
  // A signal that arrived but is not yet handed to the watcher (its handler
  // already stopped the command's programs, so the command may end first)
  // still ends the process with its status.
  const int pending = signals_ ? signals_->received() : 0;
  signals_.reset();
  {
    std::lock_guard lock(mu_);
    if (signal_ == 0) signal_ = pending;
    stop_ = true;
    cv_.notify_all();
  }
  if (renewer_.joinable()) renewer_.join();
  try {
    api::SetStackMaintenance(client_, companyID_, stackID_, false);
    *ctx_.err << "Maintenance mode disabled; automatic sleeping is restored.\n";
    ctx_.err->flush();
  } catch (...) {
    releaseResult_ = maintenanceCleanupError(std::current_exception());
  }
  return releaseResult_;
}

std::exception_ptr MaintenanceLease::end() {
  std::exception_ptr result = release();
  if (watcher_.joinable()) watcher_.join();
  return result;
}

std::optional<int> MaintenanceLease::interruptExit() const {
  std::lock_guard lock(mu_);
  return interruptExit_;
}

MaintenanceLease::~MaintenanceLease() {
  release();
  {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  if (watcher_.joinable()) watcher_.join();
  if (renewer_.joinable()) renewer_.join();
  // Reached only when the process goes on: an interrupt this lease took
  // ended the command, not the next one.
  if (signal_ != 0) forgetInterrupt();
}

}  // namespace dz::deploy
