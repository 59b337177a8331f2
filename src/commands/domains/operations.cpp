// `domains operations list|info|resume`: following registrations,
// transfers and renewals, and resuming a paid registration that failed.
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

void runList(cli::Invocation& inv, const ListOptions& o) {
  if (o.limit < 1 || o.limit > 100) throw Error("--limit must be between 1 and 100");
  if (o.offset < 0) throw Error("--offset must be non-negative");
  int64_t flagCompany = o.company.value(inv.cmd);
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(inv.ctx);
  auto companies = domainOperationCompanies(inv.ctx, cc.client, flagCompany);

  api::DomainOperationListOptions filters{o.domain, o.type, o.status, o.limit, o.offset};
  std::vector<std::pair<api::Company, api::DomainOperationPage>> pages;
  for (const auto& company : companies) {
    auto page = withContext(fmt::format("list domain operations for company {}", company.ID),
                            [&] { return api::ListDomainOperations(cc.client, company.ID, filters); });
    pages.emplace_back(company, std::move(page));
  }

  auto& out = *inv.ctx.out;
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

struct InfoOptions {
  CompanyFlags company;
  bool json = false;
};

void writeOperationDetails(std::ostream& out, int64_t companyID, const api::DomainOperation& op) {
  std::optional<std::string> paidCredits;
  if (op.PaidCredits) paidCredits = op.PaidCredits->text;
  FieldList fields{
      {"Company", std::to_string(companyID)},
      {"Operation", op.ID.text},
      {"Domain", op.DomainName},
      {"Type", orDash(op.OperationType)},
      {"Status", op.Status},
      {"Payment", orDash(op.PaymentState)},
      {"Retry allowed", boolText(op.RetryAllowed)},
      {"Correction required", boolText(op.CorrectionRequired)},
      {"Error code", orDash(op.ErrorCode)},
      {"Failure reason", orDash(op.FailureReason)},
      {"Quoted amount", orDash(op.QuotedAmount)},
      {"Currency", orDash(op.QuotedCurrency)},
      {"Paid amount", orDash(op.PaidAmount)},
      {"Refund amount", orDash(fullRefundAmount(op.RefundCredits.text, paidCredits, op.PaidAmount))},
      {"Quote expires", orDash(op.QuoteExpiresAt)},
      {"Provider status", orDash(op.ProviderStatus)},
      {"Contact ID", orDash(op.DomainAddressID)},
      {"Period (years)", orDash(op.Period)},
  };
  if (op.ZoneID) fields.emplace_back("Zone ID", std::to_string(*op.ZoneID));
  if (op.DNSSECWarning && !op.DNSSECWarning->empty()) fields.emplace_back("DNSSEC warning", *op.DNSSECWarning);
  writeDomainFields(out, fields);
}

void runInfo(cli::Invocation& inv, const InfoOptions& o) {
  int64_t flagCompany = o.company.value(inv.cmd);
  if (flagCompany < 0) throw Error("company ID must be positive");
  const std::string& id = inv.args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid operation ID");
  auto cc = loadConfigAndClient(inv.ctx);
  auto companies = domainOperationCompanies(inv.ctx, cc.client, flagCompany);

  std::exception_ptr failure;
  for (const auto& company : companies) {
    api::DomainOperation op;
    try {
      op = api::GetDomainOperation(cc.client, company.ID, id);
    } catch (...) {
      if (flagCompany != 0) throw;
      auto err = std::current_exception();
      if (!api::isNotFoundAPIError(err) && !failure) {
        try {
          throwWrapped(fmt::format("get operation in company {}", company.ID), err);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      continue;
    }
    if (o.json)
      writeDomainJSON(*inv.ctx.out, withCompany(company.ID, company.Name, api::toJSON(op)));
    else
      writeOperationDetails(*inv.ctx.out, company.ID, op);
    return;
  }
  if (failure) std::rethrow_exception(failure);
  throw Error(fmt::format("domain operation {} not found in the selected companies", quote(id)));
}

struct ResumeOptions {
  CompanyFlags company;
  bool noInput = false;
  bool json = false;
};

void runResume(cli::Invocation& inv, const ResumeOptions& o) {
  const std::string& id = inv.args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid operation ID");
  int64_t flagCompany = o.company.value(inv.cmd);
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(inv.ctx);
  int64_t companyID = chooseCompanyID(inv.ctx, cc.client, flagCompany, o.noInput);

  api::DomainOperation op = api::GetDomainOperation(cc.client, companyID, id);
  if (op.OperationType != "registration") throw Error("this command currently resumes registration operations only");
  if (op.PaymentState != "paid" || !op.RetryAllowed || op.CorrectionRequired)
    throw Error(
        "operation is not eligible for retry; inspect domains operations info and resolve any correction first");

  if (!o.noInput) {
    writeRegistrationOperation(*inv.ctx.err, companyID, op);
    term::Promptf(inv.ctx, "Resume this paid registration without a new wallet charge? [y/N]: ");
    if (!readYes(inv.ctx)) throw Error("resume cancelled");
  }

  api::DomainOperation result;
  try {
    result = api::ResumeDomainOperation(cc.client, companyID, id);
  } catch (...) {
    throwWithWholeMessage(
        fmt::format("resume request failed; inspect domains operations info {} --company {} before retrying", id,
                    companyID),
        std::current_exception());
  }
  printRegistrationOperation(inv.ctx, companyID, result, o.json);
  domainOperationOutcome(result);
}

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
  cmd->run = [opts](cli::Invocation& inv) { runList(inv, *opts); };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainOperationInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info <operation-id>",
                                            "Show a domain operation and its payment and recovery status");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<InfoOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print the operation and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) { runInfo(inv, *opts); };
  return cmd;
}

std::unique_ptr<cli::Command> newDomainOperationResumeCmd() {
  auto cmd = std::make_unique<cli::Command>("resume <operation-id>",
                                            "Resume an eligible paid registration without charging again");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<ResumeOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("no-input", "", &opts->noInput, "Resume the specified eligible operation without prompting");
  cmd->boolFlag("json", "", &opts->json, "Print the resulting operation as JSON");
  cmd->run = [opts](cli::Invocation& inv) { runResume(inv, *opts); };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newDomainOperationsCmd() {
  auto cmd =
      std::make_unique<cli::Command>("operations", "Inspect domain registration, transfer and renewal operations");
  cmd->aliases = {"operation"};
  cmd->add(newDomainOperationsListCmd());
  cmd->add(newDomainOperationInfoCmd());
  cmd->add(newDomainOperationResumeCmd());
  return cmd;
}

}  // namespace dz::commands::domains
