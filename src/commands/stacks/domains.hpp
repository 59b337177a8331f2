#pragma once
// `stacks domains`: the stack's domains and proxy settings.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "api/client.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"
#include "commands/common/resource_domains.hpp"
#include "commands/stacks/stack_ref.hpp"

namespace dz::commands::stacks {

std::unique_ptr<cli::Command> NewStackDomainsCmd();

// The group's shared flags and how they find the stack.
struct stackDomainOptions {
  StackRef ref;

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
