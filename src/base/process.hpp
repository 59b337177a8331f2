#pragma once
// Running other programs: the container engine, git, the browser opener,
// AI assistants. Arguments are passed as a vector, never through a shell.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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
};

struct ProcessResult {
  int exitCode = 0;      // the exit status, or 128 + signal number
  std::string out;       // captured stdout (and stderr when merged)
  std::string err;       // captured stderr
};

// Runs the program to completion. Throws when it cannot be started
// ("exec: \"name\": executable file not found in $PATH").
ProcessResult runProcess(const ProcessSpec& spec);

// Starts the program with its streams on /dev/null and does not wait for
// it; the child is reaped in the background.
void startDetached(const ProcessSpec& spec);

}  // namespace dz
