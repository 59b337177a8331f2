#pragma once
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands {

// The whole command tree.
std::unique_ptr<cli::Command> NewRootCmd();

// Prints a command's error in the form its kind asks for and returns the
// process exit code.
int reportError(const Context& ctx, const std::exception_ptr& err);

// Builds the tree, runs the command the arguments select and returns the
// exit code. Everything the entry point does, minus the process exit.
int runMain(Context& ctx, const std::vector<std::string>& args);

}  // namespace dz::commands
