// `stacks unlink`: forgetting a target, or all of them, in this directory.
#include "commands/common/targets.hpp"
#include "commands/stacks/stacks.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewUnlinkCmd() { return newUnlinkCmd("stack"); }

}  // namespace dz::commands::stacks
