#pragma once
// The built binary as a child process whose output is read as it comes and
// which a test can signal mid-run (SIGINT, SIGTERM and SIGHUP at their
// defaults in the child, whatever the test program did with them).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/env.hpp"
#include "support/run_command.hpp"

namespace dz::testing {

using namespace std::chrono_literals;

class BinaryChild {
 public:
  // With `stderrFd`, the child's standard error is that descriptor (a
  // terminal, say) instead of a pipe read into `err`; with `stdinFd`, its
  // standard input is that descriptor instead of /dev/null.
  BinaryChild(const std::vector<std::string>& args, const Environment& env, const std::filesystem::path& cwd,
              int stderrFd = -1, int stdinFd = -1) {
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (stdinFd >= 0)
      posix_spawn_file_actions_adddup2(&fa, stdinFd, STDIN_FILENO);
    else
      posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, stderrFd >= 0 ? stderrFd : errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    sigaddset(&def, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argv{binaryPath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envs = env.entries();
    std::vector<char*> argvC, envC;
    for (auto& a : argv) argvC.push_back(a.data());
    argvC.push_back(nullptr);
    for (auto& e : envs) envC.push_back(e.data());
    envC.push_back(nullptr);
    int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, argvC.data(), envC.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    outFd_ = outPipe[0];
    errFd_ = errPipe[0];
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
  }
  ~BinaryChild() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(outFd_);
    ::close(errFd_);
  }

  // Reads what is there until `done` holds or the time is up.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 100)));
      bool any = false;
      any |= drain(fds[0], outFd_, out);
      any |= drain(fds[1], errFd_, err);
      if (!any && outClosed_ && errClosed_) return done();
    }
    return true;
  }

  // Waits for the exit (reading the rest of the output); -1 on time-out.
  int wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t got = ::waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        exited_ = true;
        pumpUntil([&] { return outClosed_ && errClosed_; }, 2s);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pumpUntil([] { return false; }, 20ms);
    }
    return -1;
  }

  void signal(int sig) const { ::kill(pid_, sig); }

  std::string out, err;

 private:
  bool drain(const pollfd& p, int fd, std::string& into) {
    bool& closed = fd == outFd_ ? outClosed_ : errClosed_;
    if (closed || !(p.revents & (POLLIN | POLLHUP))) return false;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
      closed = true;
      return false;
    }
    into.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool outClosed_ = false, errClosed_ = false;
  bool exited_ = false;
};

}  // namespace dz::testing
