// `domains operations` (alias `operation`): following registrations,
// transfers and renewals, and resuming a paid registration that failed.
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> newDomainOperationsCmd() {
  auto cmd =
      std::make_unique<cli::Command>("operations", "Inspect domain registration, transfer and renewal operations");
  cmd->aliases = {"operation"};
  cmd->add(newDomainOperationsListCmd());
  cmd->add(newDomainOperationInfoCmd());
  cmd->add(newDomainOperationResumeCmd());
  return cmd;
}

}  // namespace dz::commands::domains
