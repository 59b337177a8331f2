// `domains operations info <operation-id>`: one operation with its
// payment and recovery status.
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

void runInfo(const Context& ctx, const InfoOptions& o, const std::vector<std::string>& args) {
  int64_t flagCompany = o.company.chosen;
  if (flagCompany < 0) throw Error("company ID must be positive");
  const std::string& id = args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid operation ID");
  auto cc = loadConfigAndClient(ctx);
  auto companies = domainOperationCompanies(ctx, cc.client, flagCompany);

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
      writeDomainJSON(*ctx.out, withCompany(company.ID, company.Name, api::toJSON(op)));
    else
      writeOperationDetails(*ctx.out, company.ID, op);
    return;
  }
  if (failure) std::rethrow_exception(failure);
  throw Error(fmt::format("domain operation {} not found in the selected companies", quote(id)));
}

}  // namespace

std::unique_ptr<cli::Command> newDomainOperationInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info <operation-id>",
                                            "Show a domain operation and its payment and recovery status");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<InfoOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print the operation and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runInfo(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
