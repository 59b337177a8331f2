// `stacks restart`: restart the stack, through the platform.
#include "commands/stacks/lifecycle.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewRestartCmd() { return NewLifecycleCmd("restart", "Restart the stack"); }

}  // namespace dz::commands::stacks
