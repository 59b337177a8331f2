#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "cli/command.hpp"
#include "commands/upkeep/usage.hpp"

namespace dz::commands {

// The whole command tree; its pre-run hook starts usage events into
// `usage` (none when it is null).
std::unique_ptr<cli::Command> NewRootCmd(std::shared_ptr<upkeep::UsageSlot> usage = nullptr);

// Prints a command's error in the form its kind asks for and returns the
// process exit code.
int reportError(const Context& ctx, const std::exception_ptr& err);

// Builds the tree, runs the command the arguments select and returns the
// exit code. Everything the entry point does, minus the process exit.
int runMain(Context& ctx, const std::vector<std::string>& args);

}  // namespace dz::commands
