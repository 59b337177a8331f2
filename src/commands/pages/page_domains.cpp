#include "commands/pages/page_domains.hpp"

#include <fmt/format.h>

#include "api/page_domains.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/domain_commands.hpp"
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

std::shared_ptr<const DomainKind> pageDomainKind(std::shared_ptr<pageDomainOptions> opts) {
  auto kind = std::make_shared<DomainKind>();
  kind->noun = "page";
  kind->refuseEmptyDomain = true;
  kind->lastDomainError = "cannot remove the last page domain; add another domain first";
  kind->resolve = [opts](const Context& ctx) {
    auto shared = std::make_shared<pageDomainOptions::Resolved>(opts->resolve(ctx));
    DomainResource res;
    res.name = shared->page.Name;
    res.domains = shared->page.Domains;
    res.check = [shared](const std::string& d) {
      return api::CheckPageDomain(shared->client, shared->companyID, shared->page.ID, d);
    };
    res.assign = [shared](const std::string& d, bool createDNS) {
      return api::AssignPageDomain(shared->client, shared->companyID, shared->page.ID, d, createDNS);
    };
    res.setDomains = [shared](const std::vector<std::string>& domains) {
      api::UpdatePageDomains(shared->client, shared->companyID, shared->page, domains);
    };
    return res;
  };
  return kind;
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
  auto kind = pageDomainKind(opts);
  cmd->add(newDomainListCmd(kind));
  cmd->add(newDomainAddCmd(kind));
  cmd->add(newDomainRemoveCmd(kind));
  cmd->add(newPageDomainSettingsCmd(opts));
  cmd->add(newPageSettingGetCmd(opts));
  cmd->add(newPageSettingSetCmd(opts));
  return cmd;
}

}  // namespace dz::commands::pages
