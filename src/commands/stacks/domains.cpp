#include "commands/stacks/domains.hpp"

#include <fmt/format.h>

#include "api/stack_domains.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/stacks/common.hpp"
#include "term/prompt.hpp"

namespace dz::commands::stacks {

stackDomainOptions::Resolved stackDomainOptions::resolve(const Context& ctx) const {
  if (stackID < 0 || companyID < 0) throw Error("stack and company IDs must be positive integers");
  auto t = loadTarget(ctx, target);
  ensureStateService(*t, "stack");
  int64_t stack = stackID != 0 ? stackID : t->StackID;
  if (stack == 0) throw Error(std::string(kNoStackFound));
  int64_t company = companyID;
  if (company == 0 && stack == t->StackID) company = t->CompanyID;
  auto cc = loadConfigAndClient(ctx);
  auto found = findStackByID(ctx, cc.client, company, stack);
  return {cc.client, found.companyID, std::move(found.stack)};
}

namespace {

std::unique_ptr<cli::Command> newListCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("list", "List domains in proxy order");
  cmd->args = cli::ArgsRule::none();
  auto asJSON = std::make_shared<bool>(false);
  cmd->boolFlag("json", "", asJSON.get(), "Output a JSON array");
  cmd->run = [opts, asJSON](cli::Invocation& inv) {
    auto r = opts->resolve(inv.ctx);
    auto& out = *inv.ctx.out;
    if (*asJSON) {
      out << json::write(json::Value::strings(r.stack.Domains)) << "\n";
      return;
    }
    if (r.stack.Domains.empty()) {
      out << "No domains configured.\n";
      return;
    }
    for (const auto& d : r.stack.Domains) out << d << "\n";
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAddCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("add <domain>", "Add a domain and optionally create hosted DNS records");
  cmd->longHelp =
      "Add an exact domain name to the stack. Hosted domains offer missing A/AAAA record creation.\n"
      "External domains require confirmation. Wildcards require a company-owned zone authoritative on Talvo.\n"
      "With --no-input, add without prompts or DNS changes; validation still applies. Quote wildcard arguments.";
  cmd->args = cli::ArgsRule::exactly(1);
  auto noInput = std::make_shared<bool>(false);
  cmd->boolFlag("no-input", "", noInput.get(), "Add without prompting or changing DNS; validate wildcard authority");
  cmd->run = [opts, noInput](cli::Invocation& inv) {
    auto& ctx = inv.ctx;
    auto r = opts->resolve(ctx);
    std::string domain = normalizeResourceDomain(inv.args[0]);
    for (const auto& d : r.stack.Domains)
      if (normalizeResourceDomain(d) == domain) {
        *ctx.out << fmt::format("Domain {} is already assigned.\n", domain);
        return;
      }
    api::DomainCheck check = api::CheckStackDomain(r.client, r.companyID, r.stack.ID, domain);
    bool createDNS = false;
    if (!*noInput) {
      if (check.Scope == "test") {
        createDNS = false;
      } else if (check.Scope == "hosted") {
        if (!check.ZoneDomain.empty())
          createDNS = confirmResourceDomain(
              ctx, fmt::format("Create missing A/AAAA records for {} in zone {} pointing to Talvo?", check.Domain,
                               check.ZoneDomain));
      } else if (check.Scope == "external") {
        if (!confirmResourceDomain(
                ctx, fmt::format("DNS for {} is managed externally; configure it to point to Talvo. Add domain?",
                                 check.Domain))) {
          *ctx.out << "Cancelled.\n";
          return;
        }
      } else {
        throw Error(fmt::format("unsupported domain scope {}", quote(check.Scope)));
      }
    }
    api::DomainAssignment a = api::AssignStackDomain(r.client, r.companyID, r.stack.ID, check.Domain, createDNS);
    *ctx.out << fmt::format("Added domain {}.\n", a.Domain);
    if (a.CreatedRecords) *ctx.out << "Created missing DNS records.\n";
  };
  return cmd;
}

std::unique_ptr<cli::Command> newRemoveCmd(std::shared_ptr<stackDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("remove <domain>", "Remove a domain association, retaining DNS records");
  cmd->aliases = {"rm"};
  cmd->args = cli::ArgsRule::exactly(1);
  auto noInput = std::make_shared<bool>(false);
  cmd->boolFlag("no-input", "", noInput.get(), "Remove without confirmation");
  cmd->run = [opts, noInput](cli::Invocation& inv) {
    auto& ctx = inv.ctx;
    auto r = opts->resolve(ctx);
    std::string domain = normalizeResourceDomain(inv.args[0]);
    std::vector<std::string> kept;
    for (const auto& d : r.stack.Domains)
      if (normalizeResourceDomain(d) != domain) kept.push_back(d);
    if (kept.size() == r.stack.Domains.size())
      throw Error(fmt::format("domain {} is not assigned to this stack", domain));
    if (!*noInput &&
        !confirmResourceDomain(
            ctx, fmt::format("Remove {} from stack {}? DNS records will be retained.", domain, r.stack.Name))) {
      *ctx.out << "Cancelled.\n";
      return;
    }
    api::UpdateStackDomains(r.client, r.companyID, r.stack, kept);
    *ctx.out << fmt::format("Removed domain {}. DNS records retained.\n", domain);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewStackDomainsCmd() {
  auto cmd = std::make_unique<cli::Command>("domains", "Manage stack domains and proxy settings");
  auto opts = std::make_shared<stackDomainOptions>();
  cmd->idFlag("stack-id", "", &opts->stackID, "Stack ID (defaults to .talvostate)", cli::Command::IdCheck::ByCommand);
  cmd->idFlag("company-id", "", &opts->companyID, "Company ID (otherwise resolved from state or visible companies)",
              cli::Command::IdCheck::ByCommand);
  cmd->stringFlag("target", "", &opts->target, "Deployment target (defaults to active target)");
  for (const char* f : {"stack-id", "company-id", "target"}) cmd->makePersistent(f);
  cmd->add(newListCmd(opts));
  cmd->add(newAddCmd(opts));
  cmd->add(newRemoveCmd(opts));
  cmd->add(newStackDomainSettingsCmd(opts));
  return cmd;
}

}  // namespace dz::commands::stacks
