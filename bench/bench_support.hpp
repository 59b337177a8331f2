#pragma once
// What the image benchmarks share: podman with a private store, the
// process's peak memory, and a timed shell pipeline.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/strings.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

inline std::vector<std::string> storeArgs(const std::filesystem::path& dir) {
  return {"--root", (dir / "root").string(), "--runroot", (dir / "run").string(), "--storage-driver", "vfs"};
}

inline std::vector<std::string> podman(const std::filesystem::path& store, std::vector<std::string> args) {
  std::vector<std::string> argv{"podman"};
  for (auto& a : storeArgs(store)) argv.push_back(a);
  for (auto& a : args) argv.push_back(std::move(a));
  return argv;
}

// VmHWM of this process, in KiB.
inline long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (dz::startsWith(line, "VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Runs `pipeline` with sh and returns how long it took; throws when it fails.
inline double runShell(const std::string& pipeline) {
  std::vector<std::string> args{"sh", "-c", pipeline};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start sh");
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("failed: " + pipeline);
  return took;
}

}  // namespace bench
