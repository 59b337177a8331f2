#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/command.hpp"

namespace dz::commands::stacks {

// `stacks start|stop|restart|up|down`: asks the platform to run `action`
// on the stack and reports its result. The action word is the usage.
std::unique_ptr<cli::Command> NewLifecycleCmd(const std::string& action, const std::string& shortHelp);

// Test seam: the pause before a lifecycle action repeats a timed-out
// request (nullopt: the client's own, 5 seconds). Process-wide.
void setLifecycleRetryPauseForTesting(std::optional<std::chrono::milliseconds> pause);

}  // namespace dz::commands::stacks
