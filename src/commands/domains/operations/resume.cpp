// `domains operations resume <operation-id>`: resuming a paid
// registration that failed, without charging again.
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

struct ResumeOptions {
  CompanyFlags company;
  bool noInput = false;
  bool json = false;
};

void runResume(const Context& ctx, const ResumeOptions& o, const std::vector<std::string>& args) {
  const std::string& id = args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid operation ID");
  int64_t flagCompany = o.company.chosen;
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(ctx);
  int64_t companyID = chooseCompanyID(ctx, cc.client, flagCompany, o.noInput, "--company");

  api::DomainOperation op = api::GetDomainOperation(cc.client, companyID, id);
  if (op.OperationType != "registration") throw Error("this command currently resumes registration operations only");
  if (op.PaymentState != "paid" || !op.RetryAllowed || op.CorrectionRequired)
    throw Error(
        "operation is not eligible for retry; inspect domains operations info and resolve any correction first");

  if (!o.noInput) {
    writeRegistrationOperation(*ctx.err, companyID, op);
    term::Promptf(ctx, "Resume this paid registration without a new wallet charge? [y/N]: ");
    if (!readYes(ctx)) throw Error("resume cancelled");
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
  printRegistrationOperation(ctx, companyID, result, o.json);
  domainOperationOutcome(result);
}

}  // namespace

std::unique_ptr<cli::Command> newDomainOperationResumeCmd() {
  auto cmd = std::make_unique<cli::Command>("resume <operation-id>",
                                            "Resume an eligible paid registration without charging again");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<ResumeOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("no-input", "", &opts->noInput, "Resume the specified eligible operation without prompting");
  cmd->boolFlag("json", "", &opts->json, "Print the resulting operation as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runResume(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
