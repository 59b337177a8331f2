#include "commands/domains/domains.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> NewDomainsCmd() {
  auto cmd = std::make_unique<cli::Command>("domains", "Manage company domains");
  cmd->aliases = {"domain"};
  return cmd;
}

}  // namespace dz::commands::domains
