// `domains contacts` (alias `contact`): finding registrant contacts and
// their verification state. Contacts are created and verified in Admin.
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> newDomainContactsCmd() {
  auto cmd = std::make_unique<cli::Command>("contacts",
                                            "Find domain registrant contacts (create and verify contacts in Admin)");
  cmd->aliases = {"contact"};
  cmd->add(newDomainContactListCmd());
  cmd->add(newDomainContactInfoCmd());
  return cmd;
}

}  // namespace dz::commands::domains
