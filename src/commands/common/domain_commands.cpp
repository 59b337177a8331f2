#include "commands/common/domain_commands.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/resource_domains.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> newDomainListCmd(std::shared_ptr<const DomainKind> kind) {
  auto cmd = std::make_unique<cli::Command>("list", "List domains in proxy order");
  cmd->args = cli::ArgsRule::none();
  struct Options {
    bool asJSON = false;
  };
  auto o = std::make_shared<Options>();
  cmd->boolFlag("json", "", &o->asJSON, "Output a JSON array");
  cmd->run = [kind, o](cli::Invocation& inv) {
    DomainResource r = kind->resolve(inv.ctx);
    auto& out = *inv.ctx.out;
    if (o->asJSON) {
      out << json::write(json::Value::strings(r.domains)) << '\n';
      return;
    }
    if (r.domains.empty()) {
      out << "No domains configured.\n";
      return;
    }
    for (const auto& d : r.domains) out << d << '\n';
  };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainAddCmd(std::shared_ptr<const DomainKind> kind) {
  auto cmd = std::make_unique<cli::Command>("add <domain>", "Add a domain and optionally create hosted DNS records");
  cmd->longHelp = fmt::format(
      "Add an exact domain name to the {}. Hosted domains offer missing A/AAAA record creation.\n"
      "External domains require confirmation. Wildcards require a company-owned zone authoritative on Talvo.\n"
      "With --no-input, add without prompts or DNS changes; validation still applies. Quote wildcard arguments.",
      kind->noun);
  cmd->args = cli::ArgsRule::exactly(1);
  struct Options {
    bool noInput = false;
  };
  auto o = std::make_shared<Options>();
  cmd->boolFlag("no-input", "", &o->noInput, "Add without prompting or changing DNS; validate wildcard authority");
  cmd->run = [kind, o](cli::Invocation& inv) {
    auto& ctx = inv.ctx;
    DomainResource r = kind->resolve(ctx);
    std::string domain = normalizeResourceDomain(inv.args[0]);
    if (kind->refuseEmptyDomain && domain.empty()) throw Error("domain must not be empty");
    for (const auto& d : r.domains)
      if (normalizeResourceDomain(d) == domain) {
        *ctx.out << fmt::format("Domain {} is already assigned.\n", domain);
        return;
      }
    api::DomainCheck check = r.check(domain);
    bool createDNS = false;
    if (!o->noInput) {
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
    api::DomainAssignment a = r.assign(check.Domain, createDNS);
    *ctx.out << fmt::format("Added domain {}.\n", a.Domain);
    if (a.CreatedRecords) *ctx.out << "Created missing DNS records.\n";
  };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainRemoveCmd(std::shared_ptr<const DomainKind> kind) {
  auto cmd = std::make_unique<cli::Command>("remove <domain>", "Remove a domain association, retaining DNS records");
  cmd->aliases = {"rm"};
  cmd->args = cli::ArgsRule::exactly(1);
  struct Options {
    bool noInput = false;
  };
  auto o = std::make_shared<Options>();
  cmd->boolFlag("no-input", "", &o->noInput, "Remove without confirmation");
  cmd->run = [kind, o](cli::Invocation& inv) {
    auto& ctx = inv.ctx;
    DomainResource r = kind->resolve(ctx);
    std::string domain = normalizeResourceDomain(inv.args[0]);
    std::vector<std::string> kept;
    for (const auto& d : r.domains)
      if (normalizeResourceDomain(d) != domain) kept.push_back(d);
    if (kept.size() == r.domains.size())
      throw Error(fmt::format("domain {} is not assigned to this {}", domain, kind->noun));
    if (kept.empty() && !kind->lastDomainError.empty()) throw Error(kind->lastDomainError);
    if (!o->noInput && !confirmResourceDomain(ctx, fmt::format("Remove {} from {} {}? DNS records will be retained.",
                                                               domain, kind->noun, r.name))) {
      *ctx.out << "Cancelled.\n";
      return;
    }
    r.setDomains(kept);
    *ctx.out << fmt::format("Removed domain {}. DNS records retained.\n", domain);
  };
  return cmd;
}

}  // namespace dz::commands
