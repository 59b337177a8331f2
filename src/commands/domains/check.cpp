// `domains check <domain>`: name availability and indicative price.
#include <fmt/format.h>

#include "api/domains.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct CheckOptions {
  CompanyFlags company;
  bool noInput = false;
  bool json = false;
};

void runCheck(const Context& ctx, const CheckOptions& o, const std::vector<std::string>& args) {
  const std::string& name = args.at(0);
  validateRegistrationDomain(name);
  int64_t flagCompany = o.company.chosen;
  if (flagCompany < 0) throw Error("company ID must be positive");
  auto cc = loadConfigAndClient(ctx);
  int64_t companyID = chooseCompanyID(ctx, cc.client, flagCompany, o.noInput, "--company");
  api::DomainAvailability a = api::CheckDomain(cc.client, companyID, name);

  auto& out = *ctx.out;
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

std::unique_ptr<cli::Command> newDomainCheckCmd() {
  auto cmd = std::make_unique<cli::Command>("check <domain>", "Check availability and indicative registration pricing");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<CheckOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("no-input", "", &opts->noInput, "Disable interactive company selection");
  cmd->boolFlag("json", "", &opts->json, "Print availability as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runCheck(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
