// `domains quote <domain>`: an authoritative registration quote, without
// charging the wallet.
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

std::unique_ptr<cli::Command> newDomainQuoteCmd() { return newDomainRegistrationCmd(false); }

}  // namespace dz::commands::domains
