/*
 * Launches a program by fork and execve with its standard streams redirected, and makes the parent
 * do everything that allocates or can throw before the fork.
 */
#include "support/daemon_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace dz::testing {

pid_t startDaemon(const char* program, std::vector<std::string> args, const std::filesystem::path& log) {
  std::vector<char*> argv;
  // These pointers borrow the strings of `args`, which is held by value and so outlives the
  // execve.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
  int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (logFd < 0 || nullFd < 0) {
    const std::string reason = std::strerror(errno);
    if (logFd >= 0) ::close(logFd);
    if (nullFd >= 0) ::close(nullFd);
    throw std::runtime_error("start " + std::string(program) + ": " + reason);
  }
  // fork rather than posix_spawn: the daemon must die with the test process
  // even when a test crashes. Only async-signal-safe calls in the child.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::setpgid(0, 0);
    // A blocked signal mask and an ignored SIGPIPE both survive execve, so the daemon would
    // otherwise inherit whatever the test program had set.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(nullFd, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execve(program, argv.data(), envp);
    ::_exit(127);
  }
  // Saved at once, because the close calls below may overwrite errno.
  const int forkErr = errno;
  ::close(logFd);
  ::close(nullFd);
  if (pid < 0) throw std::runtime_error("start " + std::string(program) + ": fork: " + std::strerror(forkErr));
  return pid;
}

}  // namespace dz::testing
