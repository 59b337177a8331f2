// `domains operations list`: registrations, transfers and renewals,
// newest first within each company.
#include <fmt/format.h>

#include "api/domain_operations.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/domains/common.hpp"
#include "term/prompt.hpp"

namespace dz::commands::domains {

namespace {

struct ListOptions {
  CompanyFlags company;
  std::string domain;
  std::string type;
  std::string status;
  long long limit = 50;
  long long offset = 0;
  bool json = false;
};

void runList(const Context& ctx, const ListOptions& o, const std::vector<std::string>&) {
  if (o.limit < 1 || o.limit > 100) throw Error("--limit must be between 1 and 100");
  if (o.offset < 0) throw Error("--offset must be non-negative");
  int64_t flagCompany = o.company.chosen;
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(ctx);
  auto companies = domainOperationCompanies(ctx, cc.client, flagCompany);

  api::DomainOperationListOptions filters{o.domain, o.type, o.status, o.limit, o.offset};
  std::vector<std::pair<api::Company, api::DomainOperationPage>> pages;
  for (const auto& company : companies) {
    auto page = withContext(fmt::format("list domain operations for company {}", company.ID),
                            [&] { return api::ListDomainOperations(cc.client, company.ID, filters); });
    pages.emplace_back(company, std::move(page));
  }

  auto& out = *ctx.out;
  if (o.json) {
    json::Array items;
    for (const auto& [company, page] : pages) items.push_back(withCompany(company.ID, company.Name, api::toJSON(page)));
    writeDomainJSON(out, std::move(items));
    return;
  }
  std::string text;
  for (const auto& [company, page] : pages) {
    text += fmt::format("Company {}: {} of {} operations (offset {}, limit {})\n", company.ID, page.Items.size(),
                        page.Total, page.Offset, page.Limit);
    text += "ID\tDOMAIN\tTYPE\tSTATUS\tPAYMENT\tRETRY\tCORRECTION\n";
    for (const auto& op : page.Items)
      text += fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", op.ID.text, formatDomains({op.DomainName}),
                          orDash(op.OperationType), op.Status, orDash(op.PaymentState), boolText(op.RetryAllowed),
                          boolText(op.CorrectionRequired));
  }
  out << alignColumns(text);
}

}  // namespace

std::unique_ptr<cli::Command> newDomainOperationsListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List domain operations, newest first within each company");
  cmd->longHelp =
      "List domain operations, newest first within each company. Without --company, fetch one page from each "
      "visible company. --limit and --offset apply separately to every company. JSON output is an array of company "
      "pages including total, limit and offset.";
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<ListOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->stringFlag("domain", "", &opts->domain, "Filter by exact domain name");
  cmd->stringFlag("type", "", &opts->type, "Filter by operation type (for example registration, transfer or renewal)");
  cmd->stringFlag("status", "", &opts->status, "Filter by exact operation status");
  cmd->intFlag("limit", "", &opts->limit, "Operations per company (1-100)");
  cmd->intFlag("offset", "", &opts->offset, "Operations to skip within each company");
  cmd->boolFlag("json", "", &opts->json, "Print company pages as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runList(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
