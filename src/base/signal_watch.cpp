#include "base/signal_watch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/error.hpp"
#include "base/process.hpp"

namespace dz {

namespace {

// One pipe for the life of the process: the handler may still be writing
// into it while a watcher ends, so it is never closed.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gActive{false};  // a watcher lives; only one at a time
std::atomic<int> gFirst{0};        // the first signal the latest watcher got

void makePipe(int fds[2]) {
  if (::pipe(fds) != 0) throw Error(std::string("signal pipe: ") + std::strerror(errno));
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
}

extern "C" void onSignalHandler(int sig) {
  int saved = errno;
  // Recorded first, so code that sees the programs below end already
  // knows why.
  const bool watched = gActive.load();
  if (watched) {
    int none = 0;
    gFirst.compare_exchange_strong(none, sig);
  }
  // The command is being interrupted: the programs it started stop now,
  // before the watcher's callback releases what the command holds.
  signalChildGroups(SIGTERM);
  if (watched) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &b, 1);
  }
  errno = saved;
}

void drain(int fd) {
  unsigned char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  static std::once_flag once;
  std::call_once(once, [] { makePipe(gSignalPipe); });
  makePipe(stopPipe_);
  if (gActive.exchange(true)) {
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
    throw Error("a signal watcher is already active");
  }
  drain(gSignalPipe[0]);
  gFirst.store(0);
  struct sigaction sa {};
  sa.sa_handler = onSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
  ::sigaction(SIGHUP, &sa, &oldHup_);
  // Whichever thread the kernel picks runs the handler; it only writes to
  // the pipe, which is safe anywhere.
  thread_ = std::thread([this, fd = gSignalPipe[0]] { watch(fd); });
}

SignalWatcher::~SignalWatcher() {
  ::sigaction(SIGINT, &oldInt_, nullptr);
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  ::sigaction(SIGHUP, &oldHup_, nullptr);
  unsigned char b = 0;
  [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &b, 1);
  if (thread_.joinable()) thread_.join();
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  drain(gSignalPipe[0]);
  gActive.store(false);
}

void SignalWatcher::watch(int sigFd) {
  for (;;) {
    pollfd fds[2] = {{sigFd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int rc = ::poll(fds, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      unsigned char buf[16];
      ssize_t got = ::read(sigFd, buf, sizeof buf);
      for (ssize_t i = 0; i < got; ++i) {
        int sig = buf[i];
        int expected = 0;
        if (received_.compare_exchange_strong(expected, sig) && onSignal_) onSignal_(sig);
      }
    }
  }
}

int interruptReceived() noexcept { return gFirst.load(); }

void forgetInterrupt() noexcept { gFirst.store(0); }

int SignalWatcher::received() const noexcept {
  const int seen = received_.load();
  return seen != 0 ? seen : gFirst.load();
}

}  // namespace dz
