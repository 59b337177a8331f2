// `stacks targets`: the deployment targets in .talvostate.
#include "commands/common/targets.hpp"
#include "commands/stacks/stacks.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewTargetsCmd() { return newTargetsCmd("stack"); }

}  // namespace dz::commands::stacks
