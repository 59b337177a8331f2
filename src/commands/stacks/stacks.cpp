#include "commands/stacks/stacks.hpp"

#include "commands/account/targets.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStacksCmd() {
  auto cmd = std::make_unique<cli::Command>("stacks", "Manage Talvo stacks (docker-compose based)");
  cmd->aliases = {"stack"};
  cmd->add(NewTargetsCmd());
  cmd->add(NewSetTargetCmd());
  cmd->add(NewUnlinkCmd());
  return cmd;
}

}  // namespace dz::commands::stacks
