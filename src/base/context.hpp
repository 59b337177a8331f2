#pragma once
// What a command may touch of its process and of the world outside:
// streams, environment, working directory, the clock, ending the process,
// child processes, the addresses of outside services and the usage switch.
// main() fills it from the real process; tests build one around string
// streams, a fake clock and local fakes of the outside services.
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/env.hpp"
#include "base/process.hpp"

namespace dz {

// Starting other programs. Commands go through this so tests may watch or
// replace what is started.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual ProcessResult run(const ProcessSpec& spec) { return runProcess(spec); }
  virtual std::unique_ptr<ChildProcess> start(const ProcessSpec& spec, const ChildProcess::Options& options) {
    return ChildProcess::start(spec, options);
  }
};

// Base addresses of the services outside the platform (no trailing "/").
// Tests point them at local fakes.
struct ServiceAddresses {
  std::string githubAPI = "https://api.github.com";
  std::string githubWeb = "https://github.com";
  std::string gitlabAPI = "https://gitlab.com";
  std::string bitbucketAPI = "https://api.bitbucket.org";
  // Forgejo servers are self-hosted: their API lives under each server's
  // own web base. When set, every Forgejo API request goes here instead
  // (tests point it at a local fake).
  std::string forgejoAPI;
  std::string releaseSite;     // build setting
  std::string usageCollector;  // build setting; VIREO_URL overrides it
  // The stack's directory on its machine, where its release records live;
  // tests point it into the test SSH server's scratch directory.
  std::string stackDir = "/srv/stack";
  ServiceAddresses();
};

// Thrown by a context's default exit() so that an in-process run ends
// with the status instead of ending the test program; the entry point
// turns it into its exit status.
class ExitRequest {
 public:
  explicit ExitRequest(int code) : code_(code) {}
  int code() const noexcept { return code_; }

 private:
  int code_;
};

struct Context {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // File descriptors behind the streams, or -1 when they are not real
  // files (tests); raw-mode input and terminal checks need them.
  int inFd = -1;
  int outFd = -1;
  int errFd = -1;
  Environment env;
  std::filesystem::path cwd;

  std::shared_ptr<Clock> clock = Clock::system();
  std::shared_ptr<Processes> processes = std::make_shared<Processes>();
  ServiceAddresses addresses;
  // Whether usage events may be sent at all.
  bool usageEvents = false;
  // Whether a command may start the background check for a newer release.
  // The check runs on a detached thread that the process abandons when it
  // ends (the program leaves with _Exit); a context that outlives the
  // command, as in an in-process run, leaves it off unless it waits for
  // the check itself.
  bool updateCheck = false;
  // Ends the process with `code` (after a maintenance lease is released
  // on an interrupt, or for a remote command's status). The process's own
  // context flushes the streams and exits; others throw ExitRequest.
  std::function<void(int)> exit = [](int code) { throw ExitRequest(code); };

  static Context fromProcess();

  // Resolves a path relative to the working directory.
  std::filesystem::path resolve(const std::filesystem::path& p) const { return p.is_absolute() ? p : cwd / p; }
  bool stdinIsTerminal() const;
  bool stdoutIsTerminal() const;
  bool stderrIsTerminal() const;

  // Starts a program whose standard output is read as a stream; its
  // standard error goes to the command's.
  std::unique_ptr<ChildProcess> startStreaming(const ProcessSpec& spec) const;
};

}  // namespace dz
