// `stacks down`: docker compose down on the stack, through the platform.
#include "commands/stacks/lifecycle.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewDownCmd() { return NewLifecycleCmd("down", "docker compose down on the stack"); }

}  // namespace dz::commands::stacks
