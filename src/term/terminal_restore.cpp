#include "term/terminal_restore.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

namespace dz::term {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr char kShowCursor[] = "\x1b[?25h";

// What the signal handler needs; written only while no handler of ours is
// installed, read from the handler.
struct Saved {
  int inFd = -1;
  int cursorFd = -1;
  termios mode{};
  struct sigaction previous[std::size(kSignals)]{};
};

Saved g_saved;
std::atomic<bool> g_taken{false};

void putBack(const Saved& s) noexcept {
  ::tcsetattr(s.inFd, TCSANOW, &s.mode);
  if (s.cursorFd >= 0) {
    ssize_t ignored = ::write(s.cursorFd, kShowCursor, sizeof kShowCursor - 1);
    (void)ignored;
  }
}

void onSignal(int sig, siginfo_t* info, void* uctx) {
  const int savedErrno = errno;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& prev = g_saved.previous[i];
    if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) break;
    putBack(g_saved);
    if (prev.sa_flags & SA_SIGINFO) {
      prev.sa_sigaction(sig, info, uctx);
    } else if (prev.sa_handler == SIG_DFL) {
      // The signal is blocked while this handler runs, so the re-raised one
      // is delivered with the default action as soon as it returns.
      ::signal(sig, SIG_DFL);
      ::raise(sig);
    } else {
      prev.sa_handler(sig);
    }
    break;
  }
  errno = savedErrno;
}

}  // namespace

TerminalRestore::TerminalRestore(int inFd, int outFd) {
  if (inFd < 0 || ::isatty(inFd) != 1) return;
  bool expected = false;
  if (!g_taken.compare_exchange_strong(expected, true)) return;
  if (::tcgetattr(inFd, &g_saved.mode) != 0) {
    g_taken = false;
    return;
  }
  g_saved.inFd = inFd;
  g_saved.cursorFd = outFd >= 0 && ::isatty(outFd) == 1 ? outFd : -1;
  struct sigaction sa {};
  sa.sa_sigaction = &onSignal;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &sa, &g_saved.previous[i]);
  active_ = true;
}

TerminalRestore::~TerminalRestore() {
  if (!active_) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &g_saved.previous[i], nullptr);
  restore();
  g_saved = Saved{};
  g_taken = false;
}

void TerminalRestore::restore() const noexcept {
  if (active_) putBack(g_saved);
}

}  // namespace dz::term
