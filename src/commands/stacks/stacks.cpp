#include "commands/stacks/stacks.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStacksCmd() {
  auto cmd = std::make_unique<cli::Command>("stacks", "Manage Talvo stacks (docker-compose based)");
  cmd->aliases = {"stack"};
  return cmd;
}

}  // namespace dz::commands::stacks
