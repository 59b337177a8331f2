/*
 * Runs a private dockerd out of a temporary directory and drives it with the docker client. The
 * constructor starts the daemon through startDaemon and polls its socket until it accepts, exits
 * or runs out of time. stop() ends the daemon, then follows up on the processes that were below
 * it, which it finds and watches through /proc. shared() keeps one instance for the whole test
 * program and remembers a failed start. The remaining methods build client command lines that
 * point at this daemon's socket.
 */
#include "support/dockerd_fixture.hpp"

#include "support/daemon_child.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "base/env.hpp"
#include "sshx/quote.hpp"

namespace fs = std::filesystem;

namespace dz::testing {

namespace {

constexpr const char* kDockerd = "/usr/sbin/dockerd";
// Debian's client, of the daemon's own release (another client may sit
// earlier on PATH).
constexpr const char* kDocker = "/usr/bin/docker";
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(30);

// A successful connect is the whole test; nothing is sent. A socket file that does not exist yet
// gives false just like a refused connection, so the caller can poll from the start.
bool socketAnswers(const fs::path& sock) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, sock.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

struct ProcStat {
  char state = 0;  // 0 when the process is gone
  pid_t ppid = -1;
};

// A process that is gone leaves the defaults, state 0 and ppid -1, so callers need no error path.
// For "42 (a b) S 7 ..." the text after the last ')' starts with " S 7", giving state 'S' and ppid
// 7. The search runs from the end because comm may itself contain ')'.
ProcStat procStat(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  ProcStat st;
  if (!std::getline(stat, line)) return st;
  // pid (comm) state ppid ...; comm may hold blanks, so start after ')'.
  auto close = line.rfind(')');
  if (close == std::string::npos) return st;
  std::istringstream rest(line.substr(close + 1));
  rest >> st.state >> st.ppid;
  return st;
}

pid_t parentOf(pid_t pid) { return procStat(pid).ppid; }

// Every process below `root` (containerd, its shims), found through the
// parent links in /proc.
std::set<pid_t> descendantsOf(pid_t root) {
  // The root is in the set from the start so that its direct children match. Passes repeat until
  // one adds nothing, since a child may be listed before its parent: with 10 the parent of 30, 30
  // the parent of 20, and 20 listed first, pass one adds 30, pass two adds 20 and pass three ends
  // the loop.
  std::set<pid_t> found{root};
  for (bool grew = true; grew;) {
    grew = false;
    DIR* d = ::opendir("/proc");
    if (!d) break;
    while (dirent* e = ::readdir(d)) {
      // Only numeric names are processes; std::stol would throw on an entry such as "self".
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const pid_t pid = static_cast<pid_t>(std::stol(e->d_name));
      if (!found.count(pid) && found.count(parentOf(pid))) grew = found.insert(pid).second || grew;
    }
    ::closedir(d);
  }
  found.erase(root);
  return found;
}

// A zombie has ended; only its parent's reaping is left.
bool alive(pid_t pid) {
  const char state = procStat(pid).state;
  return state != 0 && state != 'Z' && state != 'X';
}

// Waits, watching /proc/<pid> disappear, until none of `pids` is left or
// `limit` passes; true when all are gone.
bool awaitGone(const std::set<pid_t>& pids, std::chrono::milliseconds limit) {
  // One deadline covers the whole set, not each process. The poll below is capped at a second, so
  // the limit is overrun by about that much at most.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (pid_t pid : pids) {
    while (alive(pid)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // A pidfd becomes readable when the process ends: a condition, not a
      // guess at how long it takes.
      int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
      if (pfd < 0) break;
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, 1000);
      ::close(pfd);
    }
  }
  return true;
}

// `tried` makes a failed start final: later callers get the stored reason at once instead of
// waiting for another start.
class SharedDockerd : public ::testing::Environment {
 public:
  void TearDown() override { daemon.reset(); }
  std::unique_ptr<DockerdFixture> daemon;
  std::string whyNot;
  bool tried = false;
};

SharedDockerd* sharedEnvironment = nullptr;

}  // namespace

DockerdFixture::DockerdFixture() {
  if (::geteuid() != 0) throw DockerdUnavailable("dockerd needs root");
  if (::access(kDockerd, X_OK) != 0 || ::access(kDocker, X_OK) != 0)
    throw DockerdUnavailable("dockerd is not installed (Debian package docker.io)");
  const fs::path d = dir_.path();
  fs::create_directories(d / "data");
  fs::create_directories(d / "exec");

  // The watch exists before the daemon starts, so no file it creates is missed. It is non-blocking
  // so that the loop emptying it below ends when no events are left.
  int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) throw DockerdUnavailable(std::string("inotify: ") + std::strerror(errno));
  ::inotify_add_watch(watch, d.c_str(), IN_CREATE);

  std::vector<std::string> args = {kDockerd,
                                   "--data-root",
                                   (d / "data").string(),
                                   "--exec-root",
                                   (d / "exec").string(),
                                   "--pidfile",
                                   (d / "pid").string(),
                                   "--host",
                                   hostUrl(),
                                   "--storage-driver",
                                   "vfs",
                                   "--iptables=false",
                                   "--ip6tables=false",
                                   "--bridge=none",
                                   "--ip-masq=false"};
  try {
    pid_ = startDaemon(kDockerd, std::move(args), d / "dockerd.log");
  } catch (const std::exception& e) {
    pid_ = -1;
    ::close(watch);
    throw DockerdUnavailable(std::string("cannot start dockerd: ") + e.what());
  }

  // Ready once the socket accepts: dockerd listens only after it has set
  // up its store. Each new file in the directory wakes the wait.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string failure;
  for (;;) {
    int status;
    // This waitpid has reaped the process, so the ID is forgotten; stop() would otherwise signal a
    // number the system may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      failure = "dockerd exited at start";
      break;
    }
    if (socketAnswers(d / "sock")) break;
    if (std::chrono::steady_clock::now() > deadline) {
      failure = "dockerd did not answer within 60s";
      break;
    }
    // The wait is capped at 200 ms because an exit of the daemon or the passing of the deadline
    // creates no file to wake it.
    pollfd p{watch, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char events[4096];
      while (::read(watch, events, sizeof events) > 0) {
      }
    }
  }
  ::close(watch);
  // A constructor that throws never gets its destructor run, so the daemon has to be stopped here.
  // The log is read first, before the shutdown adds its own lines. If the daemon already exited,
  // pid_ is -1 and stop() does nothing.
  if (!failure.empty()) {
    const std::string shown = log();
    stop();
    throw DockerdUnavailable(failure + "; its log:\n" + shown);
  }
}

DockerdFixture::~DockerdFixture() { stop(); }

void DockerdFixture::stop() {
  if (pid_ <= 0) return;
  // Collected before the signal: once dockerd has ended, its orphans get another parent and the
  // links in /proc no longer lead to them.
  const std::set<pid_t> children = descendantsOf(pid_);
  ::kill(pid_, SIGTERM);
  // dockerd stops its containerd on the way out; what it leaves behind
  // after the limit is killed.
  pid_t waited = -1;
  const auto deadline = std::chrono::steady_clock::now() + kStopLimit;
  int status;
  for (;;) {
    waited = ::waitpid(pid_, &status, WNOHANG);
    // An error other than an interruption means there is no child left to wait for.
    if (waited == pid_ || (waited < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    int pfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pfd < 0) continue;
    pollfd p{pfd, POLLIN, 0};
    ::poll(&p, 1, 1000);
    ::close(pfd);
  }
  pid_ = -1;
  // These are not children of the test process unless they were reparented to it, so they are
  // watched rather than reaped. At the limits, stopping takes about 30 + 10 + 10 = 50 seconds.
  if (!awaitGone(children, std::chrono::seconds(10))) {
    for (pid_t c : children) ::kill(c, SIGKILL);
    awaitGone(children, std::chrono::seconds(10));
  }
}

DockerdFixture* DockerdFixture::shared(std::string* whyNot) {
  if (!sharedEnvironment) {
    sharedEnvironment = new SharedDockerd;
    // Torn down after the last test of the program (GoogleTest owns it).
    ::testing::AddGlobalTestEnvironment(sharedEnvironment);
  }
  SharedDockerd& env = *sharedEnvironment;
  if (!env.tried) {
    env.tried = true;
    try {
      env.daemon = std::make_unique<DockerdFixture>();
    } catch (const std::exception& e) {
      env.whyNot = e.what();
    }
  }
  // On success *whyNot is left as it was; a null whyNot is accepted.
  if (!env.daemon && whyNot) *whyNot = env.whyNot;
  return env.daemon.get();
}

std::string DockerdFixture::hostUrl() const { return "unix://" + (dir_ / "sock").string(); }

std::vector<std::string> DockerdFixture::dockerArgv() const { return {kDocker, "-H", hostUrl()}; }

// exec puts the client in the shell's place, so signals and the exit status pass straight through,
// and the quoted "$@" keeps arguments with blanks whole.
std::string DockerdFixture::wrapperScript() const {
  return "#!/bin/sh\nexec " + sshx::shellJoin(dockerArgv()) + " \"$@\"\n";
}

void DockerdFixture::installAsRemoteDocker(const SshdFixture& server) const {
  server.addScript("docker", wrapperScript());
}

ProcessResult DockerdFixture::docker(const std::vector<std::string>& args, std::optional<std::string> input) const {
  ProcessSpec spec;
  spec.argv = dockerArgv();
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = Environment::fromProcess();
  spec.captureStdout = spec.captureStderr = true;
  spec.input = std::move(input);
  return runProcess(spec);
}

void DockerdFixture::removeAllImages() const {
  ProcessResult ids = docker({"images", "-a", "-q"});
  std::vector<std::string> args = {"rmi", "-f"};
  std::istringstream lines(ids.out);
  for (std::string id; lines >> id;) args.push_back(id);
  // The list already holds "rmi" and "-f", so more than two entries means at least one image was
  // found; without one, the client would reject the command for lack of a name.
  if (args.size() > 2) docker(args);
}

std::string DockerdFixture::log() const { return dir_.read("dockerd.log"); }

}  // namespace dz::testing
