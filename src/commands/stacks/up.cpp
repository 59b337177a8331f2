// `stacks up`: docker compose up on the stack, through the platform.
#include "commands/stacks/lifecycle.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewUpCmd() { return NewLifecycleCmd("up", "docker compose up on the stack"); }

}  // namespace dz::commands::stacks
