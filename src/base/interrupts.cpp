#include "base/interrupts.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/process.hpp"

namespace dz {

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr size_t kNoteBytes = 480;

// Two slots, so a handler reads a whole note while the next one is
// written into the other slot.
struct Note {
  char text[kNoteBytes + 1];
  size_t size;
};
Note g_notes[2];
std::atomic<int> g_current{-1};  // -1: no note
std::mutex g_noteMu;             // writers only

void writeAll(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

extern "C" void endChildrenThenDie(int sig) {
  endChildGroups();
  writeInterruptNote(STDERR_FILENO);
  // 128 + the signal, as every other interrupted way out ends. Not a
  // re-raise at the default disposition: a runtime that defers signals
  // (the thread sanitizer's does) would swallow it and leave the process
  // running with its children gone.
  ::_exit(128 + sig);
}

std::mutex g_guardMu;

}  // namespace

void guardInterrupts() {
  std::lock_guard lock(g_guardMu);
  for (int sig : kInterrupts) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = endChildrenThenDie;
    sigfillset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(sig, &sa, nullptr);
  }
}

void unguardInterruptsWhenIdle() {
  std::lock_guard lock(g_guardMu);
  if (g_current.load() >= 0 || liveChildGroups()) return;
  for (int sig : kInterrupts) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == endChildrenThenDie) ::signal(sig, SIG_DFL);
  }
}

void setInterruptNote(std::string_view line) {
  std::unique_lock lock(g_noteMu);
  if (line.empty()) {
    g_current.store(-1);
    lock.unlock();
    unguardInterruptsWhenIdle();
    return;
  }
  const int next = g_current.load() == 0 ? 1 : 0;
  Note& n = g_notes[next];
  n.size = std::min(line.size(), kNoteBytes);
  std::memcpy(n.text, line.data(), n.size);
  n.text[n.size] = '\n';
  g_current.store(next);
  guardInterrupts();
}

std::string_view interruptNote() {
  const int i = g_current.load();
  return i < 0 ? std::string_view() : std::string_view(g_notes[i].text, g_notes[i].size);
}

void writeInterruptNote(int fd) noexcept {
  const int i = g_current.load();
  if (i >= 0) writeAll(fd, g_notes[i].text, g_notes[i].size + 1);
}

}  // namespace dz
