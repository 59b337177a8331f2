// `domains contacts info <contact-id>`: one registrant contact and its
// verification state.
#include <fmt/format.h>

#include <charconv>

#include "api/domains.hpp"
#include "cli/int_arg.hpp"
#include "commands/common/binding.hpp"
#include "commands/domains/common.hpp"

namespace dz::commands::domains {

namespace {

struct ContactInfoOptions {
  CompanyFlags company;
  bool json = false;
};

// Digits only, above 0 and within range.
int64_t parseContactID(const std::string& text) {
  return cli::parseIntArg(text, 1, "contact ID must be a positive integer", cli::IntText::DigitsOnly);
}

void runContactInfo(const Context& ctx, const ContactInfoOptions& o, const std::vector<std::string>& args) {
  int64_t contactID = parseContactID(args.at(0));
  auto cc = loadConfigAndClient(ctx);
  int64_t flagCompany = o.company.chosen;
  auto companies = domainOperationCompanies(ctx, cc.client, flagCompany);
  auto& out = *ctx.out;

  for (const auto& company : companies) {
    api::DomainContact c;
    try {
      c = api::GetDomainContact(cc.client, company.ID, contactID);
    } catch (...) {
      if (flagCompany != 0 || !api::isNotFoundAPIError(std::current_exception())) throw;
      continue;
    }
    if (o.json) {
      out << json::write(withCompany(company.ID, "", api::toJSON(c))) << "\n";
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

}  // namespace

std::unique_ptr<cli::Command> newDomainContactInfoCmd() {
  auto cmd = std::make_unique<cli::Command>("info <contact-id>", "Show a domain contact");
  cmd->args = cli::ArgsRule::exactly(1);
  auto opts = std::make_shared<ContactInfoOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->boolFlag("json", "", &opts->json, "Print contacts and owning company as JSON");
  cmd->run = [opts](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    runContactInfo(inv.ctx, *opts, inv.args);
  };
  return cmd;
}

}  // namespace dz::commands::domains
