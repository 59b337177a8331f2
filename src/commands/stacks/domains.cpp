/*
 * Builds the `domains` command group and plugs stacks into the list, add and remove commands
 * through a DomainKind made of callbacks. One stackDomainOptions object holds the group's flags
 * and is shared by the subcommands. They call resolve only when they run, which turns the flags
 * into a client, a company and a loaded stack.
 */
#include "commands/stacks/domains.hpp"

#include <fmt/format.h>

#include "api/stack_domains.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/domain_commands.hpp"
#include "commands/stacks/common.hpp"
#include "term/prompt.hpp"

namespace dz::commands::stacks {

stackDomainOptions::Resolved stackDomainOptions::resolve(const Context& ctx) const {
  // Zero passes: a company ID of 0 makes findStackByID search the visible companies. Negative
  // values stop here, before the config is loaded.
  if (ref.stackID < 0 || ref.companyID < 0) throw Error("stack and company IDs must be positive integers");
  auto r = ref.resolve(ctx);
  auto cc = loadConfigAndClient(ctx);
  auto found = findStackByID(ctx, cc.client, r.companyID, r.stackID);
  // The company comes from the look-up, since r.companyID may still be 0 when the search had to
  // find it.
  return {cc.client, found.companyID, std::move(found.stack)};
}

namespace {

std::shared_ptr<const DomainKind> stackDomainKind(std::shared_ptr<stackDomainOptions> opts) {
  auto kind = std::make_shared<DomainKind>();
  kind->noun = "stack";
  kind->resolve = [opts](const Context& ctx) {
    // The three callbacks below share this one result, so they act on the same client and stack,
    // and it lives as long as one of them does.
    auto shared = std::make_shared<stackDomainOptions::Resolved>(opts->resolve(ctx));
    DomainResource res;
    res.name = shared->stack.Name;
    res.domains = shared->stack.Domains;
    res.check = [shared](const std::string& d) {
      return api::CheckStackDomain(shared->client, shared->companyID, shared->stack.ID, d);
    };
    res.assign = [shared](const std::string& d, bool createDNS) {
      return api::AssignStackDomain(shared->client, shared->companyID, shared->stack.ID, d, createDNS);
    };
    res.setDomains = [shared](const std::vector<std::string>& domains) {
      api::UpdateStackDomains(shared->client, shared->companyID, shared->stack, domains);
    };
    return res;
  };
  return kind;
}

}  // namespace

std::unique_ptr<cli::Command> NewStackDomainsCmd() {
  auto cmd = std::make_unique<cli::Command>("domains", "Manage stack domains and proxy settings");
  auto opts = std::make_shared<stackDomainOptions>();
  opts->ref.bind(*cmd, {.company = "Company ID (otherwise resolved from state or visible companies)",
                        .target = "Deployment target (defaults to active target)",
                        .checkedByCommand = true});
  // bind declares these flags, so they can be made persistent only after it.
  for (const char* f : {"stack-id", "company-id", "target"}) cmd->makePersistent(f);
  auto kind = stackDomainKind(opts);
  cmd->add(newDomainListCmd(kind));
  cmd->add(newDomainAddCmd(kind));
  cmd->add(newDomainRemoveCmd(kind));
  cmd->add(newStackDomainSettingsCmd(opts));
  return cmd;
}

}  // namespace dz::commands::stacks
