#pragma once
// Input rules shared by the domain commands of stacks and pages.
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "cli/command.hpp"

namespace dz::commands {

// Trimmed, without leading and trailing dots, lower-cased.
std::string normalizeResourceDomain(std::string_view domain);

// Asks `question` + " [y/N]: " on stderr; yes for "y" or "yes" in any
// case. End of input without an answer is an error.
bool confirmResourceDomain(const Context& ctx, const std::string& question);

// "specify a proxy setting; see <command path> --help"
Error missingProxySetting(const cli::Command& cmd);

}  // namespace dz::commands
