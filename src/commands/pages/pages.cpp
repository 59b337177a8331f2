#include "commands/pages/pages.hpp"

#include "commands/account/targets.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPagesCmd() {
  auto cmd = std::make_unique<cli::Command>("pages", "Manage Talvo Pages static sites");
  cmd->aliases = {"page"};
  cmd->add(NewPageTargetsCmd());
  cmd->add(NewPageSetTargetCmd());
  cmd->add(NewPageUnlinkCmd());
  return cmd;
}

}  // namespace dz::commands::pages
