// `stacks start`: start the stack, through the platform.
#include "commands/stacks/lifecycle.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStartCmd() { return NewLifecycleCmd("start", "Start the stack"); }

}  // namespace dz::commands::stacks
