#pragma once
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace dz::commands::stacks {

// `stacks start|stop|restart|up|down`: asks the platform to run `action`
// on the stack and reports its result. The action word is the usage.
std::unique_ptr<cli::Command> NewLifecycleCmd(const std::string& action, const std::string& shortHelp);

// The five, each in the file named after it.
std::unique_ptr<cli::Command> NewStartCmd();
std::unique_ptr<cli::Command> NewStopCmd();
std::unique_ptr<cli::Command> NewRestartCmd();
std::unique_ptr<cli::Command> NewUpCmd();
std::unique_ptr<cli::Command> NewDownCmd();

}  // namespace dz::commands::stacks
