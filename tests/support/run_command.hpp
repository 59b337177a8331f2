#pragma once
// Runs the program in-process with captured streams, or the built binary.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/env.hpp"

namespace dz::testing {

struct CommandResult {
  int exitCode = 0;
  std::string out;
  std::string err;
};

struct CommandSetup {
  std::string input;                // standard input
  Environment env;                  // the whole environment the command sees
  std::filesystem::path cwd = ".";  // working directory
  // The outside world of an in-process run. Unset: a fresh fake clock,
  // the real process starter, and outside services at an address where
  // nothing listens, so no test reaches the real ones by accident.
  std::shared_ptr<Clock> clock = nullptr;
  std::shared_ptr<Processes> processes = nullptr;
  std::optional<ServiceAddresses> addresses = std::nullopt;
  bool usageEvents = false;
};

// Outside service addresses where nothing listens.
ServiceAddresses unreachableAddresses();

// Builds the full command tree and runs it like the entry point does.
CommandResult runCommand(const std::vector<std::string>& args, const CommandSetup& setup = {});

// Runs the built `dorezuze` binary as a child process.
CommandResult runBinary(const std::vector<std::string>& args, const CommandSetup& setup = {});

// The path of the built binary.
std::filesystem::path binaryPath();

}  // namespace dz::testing
