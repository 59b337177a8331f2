#pragma once
// A real Docker engine for tests and benchmarks: Debian's dockerd (classic
// image store, vfs storage, no networking set-up) run as root with a data
// root, exec root, pidfile and socket of its own, so it never meets the
// machine's own engine. Stands in for a stack machine's engine behind the
// test SSH server: the remote `docker` is a wrapper pointed at its socket.
//
// Starting a daemon takes about a second, so a test program shares one:
// DockerdFixture::shared() starts it at first use and a GoogleTest
// environment stops it (and every process it started) after the last test.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {

class DockerdFixture {
 public:
  // Starts the daemon and waits until its socket answers. Throws
  // DockerdUnavailable when it cannot run here (not root, not installed,
  // or it exits or stays silent for 60 s; the message carries its log).
  DockerdFixture();
  // Stops the daemon and waits for it and every process it started.
  ~DockerdFixture();
  DockerdFixture(const DockerdFixture&) = delete;
  DockerdFixture& operator=(const DockerdFixture&) = delete;

  // The test program's daemon, started at the first call; nullptr when
  // none can run here, with the reason in *whyNot. Call it from the test
  // thread (GoogleTest's main thread), which outlives the daemon.
  static DockerdFixture* shared(std::string* whyNot);

  // "unix://<dir>/sock".
  std::string hostUrl() const;
  // Debian's docker client with -H pointed at this daemon.
  std::vector<std::string> dockerArgv() const;
  // A shell script that runs that client with its own arguments.
  std::string wrapperScript() const;
  // Makes the wrapper the remote `docker` of `server`.
  void installAsRemoteDocker(const SshdFixture& server) const;

  // The client run to completion with `args` (and `input` on stdin).
  ProcessResult docker(const std::vector<std::string>& args, std::optional<std::string> input = {}) const;
  // Every image removed, so tests sharing the daemon start empty.
  void removeAllImages() const;

  std::string log() const;

 private:
  void stop();

  TempDir dir_;
  pid_t pid_ = -1;
};

struct DockerdUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace dz::testing
