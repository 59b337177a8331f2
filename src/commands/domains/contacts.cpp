// `domains contacts list|info`: finding registrant contacts and their
// verification state. Contacts are created and verified in Admin.
#include <fmt/format.h>

#include <charconv>

#include "api/domains.hpp"
#include "cli/int_arg.hpp"
#include "commands/common/binding.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct ContactOptions {
  CompanyFlags company;
  bool json = false;
};

// Digits only, above 0 and within range.
int64_t parseContactID(const std::string& text) {
  return cli::parseIntArg(text, 1, "contact ID must be a positive integer", cli::IntText::DigitsOnly);
}

json::Object companyContact(int64_t companyID, const api::DomainContact& c) {
  return withCompany(companyID, "", api::toJSON(c));
}

void runContacts(cli::Invocation& inv, const ContactOptions& o, bool info) {
  int64_t contactID = info ? parseContactID(inv.args.at(0)) : 0;
  auto cc = loadConfigAndClient(inv.ctx);
  int64_t flagCompany = o.company.value(inv.cmd);
  auto companies = domainOperationCompanies(inv.ctx, cc.client, flagCompany);
  auto& out = *inv.ctx.out;

  if (!info) {
    std::vector<std::pair<int64_t, api::DomainContact>> rows;
    for (const auto& company : companies)
      for (auto& c : api::ListDomainContacts(cc.client, company.ID)) rows.emplace_back(company.ID, std::move(c));
    if (o.json) {
      json::Array items;
      for (const auto& [companyID, c] : rows) items.push_back(companyContact(companyID, c));
      out << json::write(items) << "\n";
      return;
    }
    std::string text = "COMPANY\tID\tNAME\tEMAIL\tEMAIL VERIFIED\tPHONE VERIFIED\tPROVIDER VERIFICATION\n";
    for (const auto& [companyID, c] : rows)
      text += fmt::format("{}\t{}\t{} {}\t{}\t{}\t{}\t{}\n", companyID, c.ID, c.FirstName, c.LastName, c.Email,
                          boolText(c.EmailValidated), boolText(c.PhoneNumberValidated), c.ProviderVerificationStatus);
    out << alignColumns(text);
    return;
  }

  for (const auto& company : companies) {
    api::DomainContact c;
    try {
      c = api::GetDomainContact(cc.client, company.ID, contactID);
    } catch (...) {
      if (flagCompany != 0 || !api::isNotFoundAPIError(std::current_exception())) throw;
      continue;
    }
    if (o.json) {
      out << json::write(companyContact(company.ID, c)) << "\n";
      return;
    }
    writeDomainFields(out, {
                               {"Company", std::to_string(company.ID)},
                               {"Contact ID", std::to_string(c.ID)},
                               {"Name", c.FirstName + " " + c.LastName},
                               {"Company name", c.CompanyName},
                               {"Email", c.Email},
                               {"Email verified", boolText(c.EmailValidated)},
                               {"Phone", c.PhoneNumber},
                               {"Phone verified", boolText(c.PhoneNumberValidated)},
                               {"Street", c.Street + " " + c.HouseNumber},
                               {"City", c.City},
                               {"ZIP", c.ZIP},
                               {"Country", c.Country},
                               {"Provider verification", c.ProviderVerificationStatus},
                           });
    return;
  }
  throw Error(fmt::format("contact {} not found in the selected companies", contactID));
}

std::unique_ptr<cli::Command> newContactCmd(bool info) {
  auto cmd = info ? std::make_unique<cli::Command>("info <contact-id>", "Show a domain contact")
                  : std::make_unique<cli::Command>("list", "List company domain contacts and verification status");
  cmd->args = info ? cli::ArgsRule::exactly(1) : cli::ArgsRule::none();
  auto opts = std::make_shared<ContactOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print contacts and owning company as JSON");
  cmd->run = [opts, info](cli::Invocation& inv) { runContacts(inv, *opts, info); };
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newDomainContactsCmd() {
  auto cmd = std::make_unique<cli::Command>("contacts",
                                            "Find domain registrant contacts (create and verify contacts in Admin)");
  cmd->aliases = {"contact"};
  cmd->add(newContactCmd(false));
  cmd->add(newContactCmd(true));
  return cmd;
}

}  // namespace dz::commands::domains
