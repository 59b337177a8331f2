// `stacks set-target <name>`: the active deployment target.
#include "commands/common/targets.hpp"
#include "commands/stacks/stacks.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewSetTargetCmd() { return newSetTargetCmd("stack"); }

}  // namespace dz::commands::stacks
