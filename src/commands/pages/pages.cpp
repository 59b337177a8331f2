#include "commands/pages/pages.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPagesCmd() {
  auto cmd = std::make_unique<cli::Command>("pages", "Manage Talvo Pages static sites");
  cmd->aliases = {"page"};
  return cmd;
}

}  // namespace dz::commands::pages
