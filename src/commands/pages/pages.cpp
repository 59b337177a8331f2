#include "commands/pages/pages.hpp"

#include "commands/pages/push.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPagesCmd() {
  auto cmd = std::make_unique<cli::Command>("pages", "Manage Talvo Pages static sites");
  cmd->aliases = {"page"};
  cmd->add(NewPageInitCmd());
  cmd->add(NewPagePushCmd());
  cmd->add(NewPageListCmd());
  cmd->add(NewPageInfoCmd());
  cmd->add(NewPageFilesCmd());
  cmd->add(NewPageDeleteCmd());
  cmd->add(NewPageDomainsCmd());
  cmd->add(NewPageTargetsCmd());
  cmd->add(NewPageSetTargetCmd());
  cmd->add(NewPageUnlinkCmd());
  return cmd;
}

}  // namespace dz::commands::pages
