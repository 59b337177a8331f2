// `domains list`: the companies' zones and registered domains.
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

void runList(const Context& ctx, const ListOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  auto companies = domainOperationCompanies(ctx, cc.client, o.company.chosen);
  std::vector<std::pair<api::Company, api::DomainResource>> rows;
  for (const auto& company : companies) {
    auto domains = withContext(fmt::format("list domains for company {}", company.ID),
                               [&] { return api::ListDomains(cc.client, company.ID); });
    for (auto& d : domains) rows.emplace_back(company, std::move(d));
  }

  auto& out = *ctx.out;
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

}  // namespace

std::unique_ptr<cli::Command> newDomainsListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List company DNS zones and registered domains");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<ListOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print domains with their owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runList(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
