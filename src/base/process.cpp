#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "base/interrupts.hpp"
#include "base/strings.hpp"

namespace fs = std::filesystem;

namespace dz {

namespace {

bool isExecutableFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fds, O_CLOEXEC) != 0) throw Error(std::string("pipe: ") + std::strerror(errno));
  }
  ~Pipe() { closeBoth(); }
  void closeRead() { closeFd(fds[0]); }
  void closeWrite() { closeFd(fds[1]); }
  void closeBoth() { closeRead(), closeWrite(); }
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<char*> cstrings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// How long a child group is given to end after SIGTERM.
constexpr int kGraceMs = 10000;

// Leaders of the live child groups (0: a free slot). Read from signal
// handlers, so plain atomics and nothing that allocates.
constexpr size_t kMaxGroups = 64;
std::atomic<pid_t> g_groups[kMaxGroups];
// Group children being started and not yet in g_groups: an interrupt
// waits for them, so one that runs at once is not missed.
std::atomic<int> g_starting{0};

// Whether the child `pid` has ended (or was reaped already), without
// reaping it.
bool hasEnded(pid_t pid) noexcept {
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc != 0 || info.si_pid != 0;
}

void pauseBriefly() noexcept {
  timespec step{0, 20 * 1000 * 1000};
  ::nanosleep(&step, nullptr);
}

void addGroup(pid_t pid) {
  guardInterrupts();
  for (auto& slot : g_groups) {
    pid_t expected = 0;
    if (slot.compare_exchange_strong(expected, pid)) return;
  }
}

void removeGroup(pid_t pid) noexcept {
  for (auto& slot : g_groups) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Spawns with the given child-side descriptors (-1 = inherit).
// `childMask`: the child's signal mask, when it is not the caller's.
pid_t spawn(const ProcessSpec& spec, int inFd, int outFd, int errFd, const sigset_t* childMask = nullptr) {
  if (spec.argv.empty()) throw Error("exec: no program given");
  auto path = lookPath(spec.argv[0], spec.env);
  if (!path) throw Error("exec: " + quote(spec.argv[0]) + ": executable file not found in $PATH");

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (inFd >= 0) posix_spawn_file_actions_adddup2(&fa, inFd, STDIN_FILENO);
  if (outFd >= 0) posix_spawn_file_actions_adddup2(&fa, outFd, STDOUT_FILENO);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&fa, errFd, STDERR_FILENO);
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());
  // Nothing of ours beyond the three streams: descriptors opened without
  // close-on-exec (the HTTP library's sockets) would keep the platform's
  // connection open for as long as the program, or what it started, runs.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGPIPE);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  sigaddset(&def, SIGHUP);
  posix_spawnattr_setsigdefault(&attr, &def);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (childMask) {
    posix_spawnattr_setsigmask(&attr, childMask);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  if (spec.ownGroup) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> args = spec.argv;
  std::vector<std::string> envs = spec.env.entries();
  auto argvC = cstrings(args);
  auto envC = cstrings(envs);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path->c_str(), &fa, &attr, argvC.data(), envC.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw Error("exec: " + quote(spec.argv[0]) + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

bool liveChildGroups() noexcept {
  for (auto& slot : g_groups)
    if (slot.load() > 0) return true;
  return false;
}

void signalChildGroups(int sig) noexcept {
  for (auto& slot : g_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, sig);
  }
}

void endChildGroups(int graceMs) noexcept {
  for (int waited = 0; g_starting.load() > 0 && waited < 1000; waited += 20) pauseBriefly();
  pid_t pids[kMaxGroups];
  size_t n = 0;
  for (auto& slot : g_groups) {
    const pid_t pid = slot.load();
    if (pid <= 0) continue;
    pids[n++] = pid;
    ::kill(-pid, SIGTERM);
    ::kill(-pid, SIGCONT);  // a stopped group could not act on it
  }
  for (int waited = 0; waited < graceMs; waited += 20) {
    bool all = true;
    for (size_t i = 0; i < n && all; ++i) all = hasEnded(pids[i]);
    if (all) break;
    pauseBriefly();
  }
  // What the leaders left behind in their groups goes too.
  for (size_t i = 0; i < n; ++i) ::kill(-pids[i], SIGKILL);
}

std::optional<fs::path> lookPath(const std::string& name, const Environment& env) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return fs::path(name);
    return std::nullopt;
  }
  for (const auto& dir : split(env.get("PATH"), ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

ProcessResult runProcess(const ProcessSpec& spec) {
  std::optional<Pipe> inPipe, outPipe, errPipe;
  if (spec.input) inPipe.emplace();
  if (spec.captureStdout) outPipe.emplace();
  if (spec.captureStderr && !spec.mergeStderrIntoStdout) errPipe.emplace();

  int childOut = outPipe ? outPipe->fds[1] : -1;
  int childErr = errPipe ? errPipe->fds[1] : (spec.mergeStderrIntoStdout && outPipe ? outPipe->fds[1] : -1);
  pid_t pid = spawn(spec, inPipe ? inPipe->fds[0] : -1, childOut, childErr);
  if (inPipe) inPipe->closeRead();
  if (outPipe) outPipe->closeWrite();
  if (errPipe) errPipe->closeWrite();

  ProcessResult result;
  // Feed input from a thread so a child that writes a lot before reading
  // cannot deadlock against us.
  std::thread feeder;
  if (inPipe) {
    feeder = std::thread([&] {
      std::string_view data = *spec.input;
      while (!data.empty()) {
        ssize_t n = ::write(inPipe->fds[1], data.data(), data.size());
        if (n < 0) {
          if (errno == EINTR) continue;
          break;  // the child closed its input; that is its business
        }
        data.remove_prefix(static_cast<size_t>(n));
      }
      inPipe->closeWrite();
    });
  }
  std::vector<pollfd> fds;
  if (outPipe) fds.push_back({outPipe->fds[0], POLLIN, 0});
  if (errPipe) fds.push_back({errPipe->fds[0], POLLIN, 0});
  char buf[65536];
  while (!fds.empty()) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < fds.size();) {
      if (fds[i].revents == 0) {
        ++i;
        continue;
      }
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (outPipe && fds[i].fd == outPipe->fds[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
        ++i;
      } else if (n < 0 && errno == EINTR) {
        ++i;
      } else {
        fds.erase(fds.begin() + static_cast<long>(i));
      }
    }
  }
  if (feeder.joinable()) feeder.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = decodeStatus(status);
  return result;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const ProcessSpec& spec, const Options& options) {
  Pipe outPipe;
  std::optional<Pipe> errPipe;
  if (options.stderrFd < 0) errPipe.emplace();
  int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) throw Error(std::string("open /dev/null: ") + std::strerror(errno));
  std::unique_ptr<ChildProcess> child(new ChildProcess());
  // Until the group is listed, an interrupt on this thread waits and one on
  // another thread waits for the listing (endChildGroups).
  sigset_t interrupts, callerMask;
  sigemptyset(&interrupts);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, sig);
  if (spec.ownGroup) {
    ::pthread_sigmask(SIG_BLOCK, &interrupts, &callerMask);
    ++g_starting;
  }
  auto listed = [&] {
    if (!spec.ownGroup) return;
    --g_starting;
    ::pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
  };
  try {
    child->pid_ = spawn(spec, devnull, outPipe.fds[1], errPipe ? errPipe->fds[1] : options.stderrFd,
                        spec.ownGroup ? &callerMask : nullptr);
  } catch (...) {
    listed();
    ::close(devnull);
    throw;
  }
  ::close(devnull);
  child->ownGroup_ = spec.ownGroup;
  if (child->ownGroup_) addGroup(child->pid_);
  listed();
  outPipe.closeWrite();
  child->outFd_ = outPipe.fds[0];
  outPipe.fds[0] = -1;
  child->sink_ = options.stderrSink;
  if (errPipe) {
    errPipe->closeWrite();
    child->errFd_ = errPipe->fds[0];
    errPipe->fds[0] = -1;
    ChildProcess* self = child.get();
    child->pump_ = std::thread([self] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(self->errFd_, buf, sizeof buf);
        if (n > 0) {
          // Bounded: a child that floods its error stream keeps its last part.
          constexpr size_t kKeep = 1 << 20;
          self->collected_.append(buf, static_cast<size_t>(n));
          if (self->collected_.size() > 2 * kKeep) self->collected_.erase(0, self->collected_.size() - kKeep);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;
        }
      }
    });
  }
  return child;
}

void ChildProcess::closeStdout() { Pipe::closeFd(outFd_); }

void ChildProcess::kill(int sig) {
  if (!status_ && pid_ > 0) ::kill(ownGroup_ ? -pid_ : pid_, sig);
}

int ChildProcess::wait() {
  if (status_) return *status_;
  closeStdout();
  if (ownGroup_) {
    // The group leaves the list before its leader is reaped, so no signal
    // can reach a later process that reuses the number.
    while (!hasEnded(pid_)) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno != EINTR) break;
    }
    removeGroup(pid_);
    unguardInterruptsWhenIdle();
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = decodeStatus(status);
  if (pump_.joinable()) pump_.join();
  Pipe::closeFd(errFd_);
  if (sink_ && !collected_.empty()) sink_->write(collected_.data(), static_cast<std::streamsize>(collected_.size()));
  collected_.clear();
  return *status_;
}

ChildProcess::~ChildProcess() {
  if (!status_ && ownGroup_) {
    kill(SIGTERM);
    for (int waited = 0; waited < kGraceMs && !hasEnded(pid_); waited += 20) pauseBriefly();
    kill(SIGKILL);
  }
  if (!status_) {
    kill(SIGKILL);
    try {
      wait();
    } catch (...) {
    }
  }
}

void startDetached(const ProcessSpec& spec) {
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid;
  try {
    pid = spawn(spec, devnull, devnull, devnull);
  } catch (...) {
    if (devnull >= 0) ::close(devnull);
    throw;
  }
  if (devnull >= 0) ::close(devnull);
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace dz
