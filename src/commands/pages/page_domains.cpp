#include "commands/pages/page_domains.hpp"

#include <fmt/format.h>

#include "api/page_domains.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/pages/pages.hpp"
#include "commands/pages/resolve.hpp"
#include "term/prompt.hpp"

namespace dz::commands::pages {

pageDomainOptions::Resolved pageDomainOptions::resolve(const Context& ctx) const {
  if (pageID < 0 || companyID < 0) throw Error("page and company IDs must be positive integers");
  auto st = loadTarget(ctx, target);
  ensureStateService(*st, "page");
  int64_t page = pageID != 0 ? pageID : st->PageID;
  if (page == 0) throw Error("no page found in .talvostate — pass --page-id to specify one");
  int64_t company = companyID;
  if (company == 0 && page == st->PageID) company = st->CompanyID;
  auto cc = loadConfigAndClient(ctx);
  companyPage found = findPageInCompanies(ctx, cc.client, company, page);
  return {cc.client, found.Company.ID, std::move(found.Page)};
}

namespace {

std::unique_ptr<cli::Command> newListCmd(std::shared_ptr<pageDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("list", "List domains in proxy order");
  cmd->args = cli::ArgsRule::none();
  auto asJSON = std::make_shared<bool>(false);
  cmd->boolFlag("json", "", asJSON.get(), "Output a JSON array");
  cmd->run = [opts, asJSON](cli::Invocation& inv) {
    auto r = opts->resolve(inv.ctx);
    auto& out = *inv.ctx.out;
    if (*asJSON) {
      out << json::write(json::Value::strings(r.page.Domains)) << '\n';
      return;
    }
    if (r.page.Domains.empty()) {
      out << "No domains configured.\n";
      return;
    }
    for (const auto& d : r.page.Domains) out << d << '\n';
  };
  return cmd;
}

std::unique_ptr<cli::Command> newAddCmd(std::shared_ptr<pageDomainOptions> opts) {
  auto cmd = std::make_unique<cli::Command>("add <domain>", "Add a domain and optionally create hosted DNS records");
  cmd->longHelp =
      "Add an exact domain name to the page. Hosted domains offer missing A/AAAA record creation.\n"
      "External domains require confirmation. Wildcards require a company-owned zone authoritative on Talvo.\n"
      "With --no-input, add without prompts or DNS changes; validation still applies. Quote wildcard arguments.";
  cmd->args = cli::ArgsRule::exactly(1);
  auto noInput = std::make_shared<bool>(false);
  cmd->boolFlag("no-input", "", noInput.get(), "Add without prompting or changing DNS; validate wildcard authority");
  cmd->run = [opts, noInput](cli::Invocation& inv) {
    auto& ctx = inv.ctx;
    auto r = opts->resolve(ctx);
    std::string domain = normalizeResourceDomain(inv.args[0]);
    if (domain.empty()) throw Error("domain must not be empty");
    for (const auto& d : r.page.Domains)
      if (normalizeResourceDomain(d) == domain) {
        *ctx.out << fmt::format("Domain {} is already assigned.\n", domain);
        return;
      }
    api::DomainCheck check = api::CheckPageDomain(r.client, r.companyID, r.page.ID, domain);
    bool createDNS = false;
    if (!*noInput) {
      if (check.Scope == "test") {
        createDNS = false;
      } else if (check.Scope == "hosted") {
        if (!check.ZoneDomain.empty())
          createDNS = confirmResourceDomain(ctx, fmt::format("Create missing A/AAAA records for {} in zone {} pointing to Talvo?",
                                                         check.Domain, check.ZoneDomain));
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
    api::DomainAssignment a = api::AssignPageDomain(r.client, r.companyID, r.page.ID, check.Domain, createDNS);
    *ctx.out << fmt::format("Added domain {}.\n", a.Domain);
    if (a.CreatedRecords) *ctx.out << "Created missing DNS records.\n";
  };
  return cmd;
}

std::unique_ptr<cli::Command> newRemoveCmd(std::shared_ptr<pageDomainOptions> opts) {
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
    for (const auto& d : r.page.Domains)
      if (normalizeResourceDomain(d) != domain) kept.push_back(d);
    if (kept.size() == r.page.Domains.size())
      throw Error(fmt::format("domain {} is not assigned to this page", domain));
    if (kept.empty()) throw Error("cannot remove the last page domain; add another domain first");
    if (!*noInput &&
        !confirmResourceDomain(ctx, fmt::format("Remove {} from page {}? DNS records will be retained.", domain,
                                            r.page.Name))) {
      *ctx.out << "Cancelled.\n";
      return;
    }
    api::UpdatePageDomains(r.client, r.companyID, r.page, kept);
    *ctx.out << fmt::format("Removed domain {}. DNS records retained.\n", domain);
  };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewPageDomainsCmd() {
  auto cmd = std::make_unique<cli::Command>("domains", "Manage page domains and proxy settings");
  auto opts = std::make_shared<pageDomainOptions>();
  cmd->idFlag("page-id", "", &opts->pageID, "Page ID (defaults to .talvostate)", cli::Command::IdCheck::ByCommand);
  cmd->idFlag("company-id", "", &opts->companyID, "Company ID (otherwise resolved from state or visible companies)",
              cli::Command::IdCheck::ByCommand);
  cmd->stringFlag("target", "", &opts->target, "Deployment target (defaults to active target)");
  for (const char* f : {"page-id", "company-id", "target"}) cmd->makePersistent(f);
  cmd->add(newListCmd(opts));
  cmd->add(newAddCmd(opts));
  cmd->add(newRemoveCmd(opts));
  cmd->add(newPageDomainSettingsCmd(opts));
  cmd->add(newPageSettingGetCmd(opts));
  cmd->add(newPageSettingSetCmd(opts));
  return cmd;
}

}  // namespace dz::commands::pages
