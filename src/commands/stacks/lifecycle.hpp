#pragma once
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace dz::commands::stacks {

// `stacks start|stop|restart|up|down`: asks the platform to run `action`
// on the stack and reports its result. The action word is the usage.
std::unique_ptr<cli::Command> NewLifecycleCmd(const std::string& action, const std::string& shortHelp);

}  // namespace dz::commands::stacks
