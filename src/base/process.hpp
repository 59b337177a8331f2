#pragma once
// Running other programs: the container engine, git, the browser opener,
// AI assistants. Arguments are passed as a vector, never through a shell.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/env.hpp"

namespace dz {

// The full path of `name` found on PATH (or `name` itself when it holds a
// slash and is executable); nullopt when it is nowhere.
std::optional<std::filesystem::path> lookPath(const std::string& name, const Environment& env);

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  Environment env;
  std::optional<std::filesystem::path> cwd;
  // What to do with each stream: inherit ours, or capture/feed through a pipe.
  bool captureStdout = false;
  bool captureStderr = false;
  bool mergeStderrIntoStdout = false;
  std::optional<std::string> input;  // fed to stdin, then closed
  // Runs the program in a process group of its own (ChildProcess only), so
  // that a terminal's Ctrl+C reaches this process alone and the program and
  // everything it started are ended together, on every way out: the child
  // is then one of the live child groups below.
  bool ownGroup = false;
};

// Live children started with `ownGroup`. An interrupt ends them before the
// process ends: SIGINT, SIGTERM and SIGHUP at their default disposition
// while such a child lives first end every group (the process then dies of
// the signal as before), and the signal watcher and the process's own exit
// do the same.
//
// Whether any child group lives.
bool liveChildGroups() noexcept;
// Sends `sig` to every live child group. Safe in a signal handler.
void signalChildGroups(int sig) noexcept;
// Asks every live child group to end (SIGTERM), allows them `grace` to do
// so, kills what is left and reaps the group leaders. Safe in a signal
// handler.
void endChildGroups(int graceMs = 10000) noexcept;

struct ProcessResult {
  int exitCode = 0;  // the exit status, or 128 + signal number
  std::string out;   // captured stdout (and stderr when merged)
  std::string err;   // captured stderr
};

// Runs the program to completion. Throws when it cannot be started
// ("exec: \"name\": executable file not found in $PATH").
ProcessResult runProcess(const ProcessSpec& spec);

// A started program whose standard output is read as a byte stream (for
// example an image export piped into an SSH channel). Its standard input is
// /dev/null; its standard error goes to `stderrFd` when that is given, else
// it is collected and written to `stderrSink` by wait().
class ChildProcess {
 public:
  // A child not waited for is ended and reaped: one in its own group is
  // asked to end with its whole group (SIGTERM, then SIGKILL after a grace
  // period, so an engine can remove what it started), others are killed.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Read end of the child's standard output; -1 once closed.
  int stdoutFd() const noexcept { return outFd_; }
  // Closing early makes a child that still writes get SIGPIPE/EPIPE.
  void closeStdout();
  // Sends a signal unless the child has been reaped already; to its whole
  // group when it has one of its own.
  void kill(int sig);
  // Waits for the child (closing the stream first) and returns its exit
  // status, or 128 + signal number. Later calls return the same status.
  int wait();

  struct Options {
    int stderrFd = -1;                   // child's standard error (dup'd)
    std::ostream* stderrSink = nullptr;  // else collected and written here
  };
  static std::unique_ptr<ChildProcess> start(const ProcessSpec& spec, const Options& options);

 private:
  ChildProcess() = default;
  pid_t pid_ = -1;
  bool ownGroup_ = false;
  int outFd_ = -1;
  int errFd_ = -1;
  std::optional<int> status_;
  std::ostream* sink_ = nullptr;
  std::string collected_;
  std::thread pump_;  // collects standard error when there is no stderrFd
};

// Starts the program with its streams on /dev/null and does not wait for
// it; the child is reaped in the background.
void startDetached(const ProcessSpec& spec);

}  // namespace dz
