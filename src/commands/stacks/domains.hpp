#pragma once
// `stacks domains`: the stack's domains and proxy settings, and
// the small operations that page domains share with it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStackDomainsCmd();

// Trimmed, without leading and trailing dots, lower-cased.
std::string normalizeResourceDomain(std::string_view domain);

// Asks `question` + " [y/N]: " on stderr; yes for "y" or "yes" in any
// case. End of input without an answer is an error.
bool confirmResourceDomain(const Context& ctx, const std::string& question);

// "specify a proxy setting; see <command path> --help"
Error missingProxySetting(const cli::Command& cmd);

// The group's shared flags and how they find the stack.
struct stackDomainOptions {
  std::string target;
  long long stackID = 0;
  long long companyID = 0;

  struct Resolved {
    api::Client client;
    int64_t companyID = 0;
    api::Stack stack;
  };
  Resolved resolve(const Context& ctx) const;
};

// Adds `settings` with `get` and `set` below it to the domains group.
std::unique_ptr<cli::Command> newStackDomainSettingsCmd(std::shared_ptr<stackDomainOptions> opts);

}  // namespace dz::commands::stacks
