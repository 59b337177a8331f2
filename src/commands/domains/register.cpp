// `domains register <domain>`: registering after confirming the quoted
// wallet charge.
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> newDomainRegisterCmd() { return newDomainRegistrationCmd(true); }

}  // namespace dz::commands::domains
