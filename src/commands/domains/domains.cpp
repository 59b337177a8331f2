#include "commands/domains/domains.hpp"

#include "commands/domains/common.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> NewDomainsCmd() {
  auto cmd = std::make_unique<cli::Command>("domains", "Manage company domains");
  cmd->aliases = {"domain"};
  cmd->add(newDomainOperationsCmd());
  cmd->add(newDomainsListCmd());
  cmd->add(newDomainInfoCmd());
  cmd->add(newDomainCheckCmd());
  cmd->add(newDomainQuoteCmd());
  cmd->add(newDomainRegisterCmd());
  cmd->add(newDomainContactsCmd());
  return cmd;
}

}  // namespace dz::commands::domains
