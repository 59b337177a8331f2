// `domains contacts list`: the companies' registrant contacts and their
// verification state. Contacts are created and verified in Admin.
#include <fmt/format.h>

#include "api/domains.hpp"
#include "commands/common/binding.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct ContactListOptions {
  CompanyFlags company;
  bool json = false;
};

void runContactList(const Context& ctx, const ContactListOptions& o, const std::vector<std::string>&) {
  auto cc = loadConfigAndClient(ctx);
  auto companies = domainOperationCompanies(ctx, cc.client, o.company.chosen);
  auto& out = *ctx.out;
  std::vector<std::pair<int64_t, api::DomainContact>> rows;
  for (const auto& company : companies)
    for (auto& c : api::ListDomainContacts(cc.client, company.ID)) rows.emplace_back(company.ID, std::move(c));
  if (o.json) {
    json::Array items;
    for (const auto& [companyID, c] : rows) items.push_back(withCompany(companyID, "", api::toJSON(c)));
    out << json::write(items) << "\n";
    return;
  }
  std::string text = "COMPANY\tID\tNAME\tEMAIL\tEMAIL VERIFIED\tPHONE VERIFIED\tPROVIDER VERIFICATION\n";
  for (const auto& [companyID, c] : rows)
    text += fmt::format("{}\t{}\t{} {}\t{}\t{}\t{}\t{}\n", companyID, c.ID, c.FirstName, c.LastName, c.Email,
                        boolText(c.EmailValidated), boolText(c.PhoneNumberValidated), c.ProviderVerificationStatus);
  out << alignColumns(text);
}

}  // namespace

std::unique_ptr<cli::Command> newDomainContactListCmd() {
  auto cmd = std::make_unique<cli::Command>("list", "List company domain contacts and verification status");
  cmd->args = cli::ArgsRule::none();
  auto opts = std::make_shared<ContactListOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print contacts and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runContactList(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
