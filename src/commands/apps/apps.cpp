#include "commands/apps/apps.hpp"

namespace dz::commands::apps {

std::unique_ptr<cli::Command> NewAppsCmd() {
  auto cmd = std::make_unique<cli::Command>("apps", "Manage Talvo applications");
  cmd->aliases = {"app"};
  return cmd;
}

}  // namespace dz::commands::apps
