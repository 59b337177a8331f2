// `domains list`, `domains info` and `domains check`: read-only views of
// the companies' zones, registered domains and name availability.
#include <fmt/format.h>

#include "api/domains.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct ListOptions {
  CompanyFlags company;
  bool json = false;
};

void runList(cli::Invocation& inv, const ListOptions& o) {
  auto cc = loadConfigAndClient(inv.ctx);
  auto companies = domainOperationCompanies(inv.ctx, cc.client, o.company.value(inv.cmd));
  std::vector<std::pair<api::Company, api::DomainResource>> rows;
  for (const auto& company : companies) {
    auto domains = withContext(fmt::format("list domains for company {}", company.ID),
                               [&] { return api::ListDomains(cc.client, company.ID); });
    for (auto& d : domains) rows.emplace_back(company, std::move(d));
  }

  auto& out = *inv.ctx.out;
  if (o.json) {
    json::Array items;
    for (const auto& [company, d] : rows) items.push_back(withCompany(company.ID, company.Name, api::toJSON(d)));
    writeDomainJSON(out, std::move(items));
    return;
  }
  std::string text = "COMPANY\tDOMAIN\tDOMAIN ID\tZONE ID\tREGISTERED\tSTATUS\tEXPIRES\tREGISTRATION ERROR\n";
  for (const auto& [company, d] : rows)
    text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", company.ID, formatDomains({d.Domain}),
                        d.DomainID ? d.DomainID->text : "-", orDash(d.ZoneID), boolText(d.IsRegistered),
                        orDash(d.Status), orDash(d.ExpiresAt), boolText(d.RegistrationError));
  out << alignColumns(text);
}

struct InfoOptions {
  CompanyFlags company;
  bool json = false;
};

void runInfo(cli::Invocation& inv, const InfoOptions& o) {
  const std::string& id = inv.args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid domain ID");
  auto cc = loadConfigAndClient(inv.ctx);
  int64_t flagCompany = o.company.value(inv.cmd);
  auto companies = domainOperationCompanies(inv.ctx, cc.client, flagCompany);

  for (const auto& company : companies) {
    api::RegisteredDomain d;
    try {
      d = api::GetRegisteredDomain(cc.client, company.ID, id);
    } catch (...) {
      if (flagCompany != 0 || !api::isNotFoundAPIError(std::current_exception())) throw;
      continue;
    }
    auto& out = *inv.ctx.out;
    if (o.json) {
      writeDomainJSON(out, withCompany(company.ID, "", api::toJSON(d)));
      return;
    }
    writeDomainFields(out, {
                               {"Company", std::to_string(company.ID)},
                               {"Domain ID", d.ID.text},
                               {"Domain", d.DomainName},
                               {"Status", orDash(d.Status)},
                               {"Expires", orDash(d.ExpiresAt)},
                               {"Contact ID", orDash(d.DomainAddressID)},
                               {"Nameservers", join(d.NameServers.value_or(std::vector<std::string>{}), ", ")},
                               {"DNSSEC enabled", boolText(d.DNSSECEnabled)},
                               {"DNSSEC status", orDash(d.DNSSECStatus)},
                           });
    return;
  }
  throw Error(fmt::format("registered domain {} not found in the selected companies", quote(id)));
}

struct CheckOptions {
  CompanyFlags company;
  bool noInput = false;
  bool json = false;
};

void runCheck(cli::Invocation& inv, const CheckOptions& o) {
  const std::string& name = inv.args.at(0);
  validateRegistrationDomain(name);
  int64_t flagCompany = o.company.value(inv.cmd);
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(inv.ctx);
  int64_t companyID = chooseCompanyID(inv.ctx, cc.client, flagCompany, o.noInput);
  api::DomainAvailability a = api::CheckDomain(cc.client, companyID, name);

  auto& out = *inv.ctx.out;
  if (o.json) {
    writeDomainJSON(out, withCompany(companyID, "", api::toJSON(a)));
    return;
  }
  writeDomainFields(out, {
                             {"Company", std::to_string(companyID)},
                             {"Domain", a.Domain},
                             {"Available", boolText(a.Available)},
                             {"Status", a.StatusLabel},
                             {"Indicative price", a.Price ? a.Price->text : "-"},
                             {"Currency", orDash(a.Currency)},
                         });
}

}  // namespace

std::unique_ptr<cli::Command> newDomainsListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List company DNS zones and registered domains");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<ListOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print domains with their owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) { runList(inv, *opts); };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info <domain-id>",
                                            "Show registered domain details (use the domain ID from domains list)");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<InfoOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print domain details and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) { runInfo(inv, *opts); };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainCheckCmd() {
  auto cmd = std::make_unique<cli::Command>("check <domain>", "Check availability and indicative registration pricing");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<CheckOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("no-input", "", &opts->noInput, "Disable interactive company selection");
  cmd->boolFlag("json", "", &opts->json, "Print availability as JSON");
  cmd->run = [opts](cli::Invocation& inv) { runCheck(inv, *opts); };
  return cmd;
}

}  // namespace dz::commands::domains
