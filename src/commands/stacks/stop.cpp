// `stacks stop`: stop the stack, through the platform.
#include "commands/stacks/lifecycle.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStopCmd() { return NewLifecycleCmd("stop", "Stop the stack"); }

}  // namespace dz::commands::stacks
