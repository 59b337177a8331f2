// `domains info <domain-id>`: one registered domain.
#include <fmt/format.h>

#include "api/domains.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/common/display.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct InfoOptions {
  CompanyFlags company;
  bool json = false;
};

void runInfo(const Context& ctx, const InfoOptions& o, const std::vector<std::string>& args) {
  const std::string& id = args.at(0);
  if (!validDomainResourceID(id)) throw Error("invalid domain ID");
  auto cc = loadConfigAndClient(ctx);
  int64_t flagCompany = o.company.chosen;
  auto companies = domainOperationCompanies(ctx, cc.client, flagCompany);

  for (const auto& company : companies) {
    api::RegisteredDomain d;
    try {
      d = api::GetRegisteredDomain(cc.client, company.ID, id);
    } catch (...) {
      if (flagCompany != 0 || !api::isNotFoundAPIError(std::current_exception())) throw;
      continue;
    }
    auto& out = *ctx.out;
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

}  // namespace

std::unique_ptr<cli::Command> newDomainInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info <domain-id>",
                                            "Show registered domain details (use the domain ID from domains list)");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<InfoOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print domain details and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runInfo(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
