#pragma once
// Pieces every domain command shares: the company flags and the companies
// they select, identifier checks, exact amounts, the aligned field output
// and the JSON output that never shows wallet credits or registrar prices.
#include <gmpxx.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/client.hpp"
#include "api/records_domains.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "cli/command.hpp"
#include "term/table.hpp"

namespace dz::commands::domains {

// --company and its alias --company-id.
struct CompanyFlags {
  long long company = 0;
  long long companyID = 0;
  // The value of whichever of the two came last on the command line, once
  // settled.
  int64_t chosen = 0;

  // Sets `chosen` from the command line `cmd` parsed.
  void settle(const cli::Command& cmd);
};

void addDomainOperationCompanyFlags(cli::Command& cmd, CompanyFlags* target);

// 0: every visible company; above 0: that company alone, known by ID only.
std::vector<api::Company> domainOperationCompanies(const Context& ctx, const api::Client& client, int64_t companyID);

// Safe to put into a URL path: not blank, not "." or "..", no slashes.
bool validDomainResourceID(std::string_view id);

// ---- amounts ----

// A non-negative decimal without sign or superfluous leading zeros, at most
// 128 bytes, with an exponent within ±1000.
mpq_class parseDomainDecimal(std::string_view text);

struct CurrencyAmount {
  mpq_class amount;
  std::string currency;  // three upper-case letters
};

// "350.00 CZK".
CurrencyAmount parseDomainCurrencyAmount(std::string_view text);

// The paid amount text when the refund covers all that was paid.
std::optional<std::string> fullRefundAmount(const std::string& refundCredits,
                                            const std::optional<std::string>& paidCredits,
                                            const std::optional<std::string>& paidAmount);

// ---- output ----

using term::alignColumns;

using FieldList = std::vector<std::pair<std::string, std::string>>;

// "label:" and value lines with the values in one column.
void writeDomainFields(std::ostream& out, const FieldList& fields);

// Drops every key holding "credits" and the registrar's price, adding
// "refund_amount" where a refund is shown in money.
void filterDomainMoney(json::Value& v);

// `v` filtered, compact, keys sorted, one line.
void writeDomainJSON(std::ostream& out, json::Value v);

// {"company_id", "company_name" (when not empty)} followed by `fields`.
json::Object withCompany(int64_t companyID, const std::string& companyName, const json::Object& fields);

// "-" for an absent or empty value.
std::string orDash(const std::optional<std::string>& v);
std::string orDash(const std::string& v);
std::string orDash(const std::optional<int64_t>& v);
inline std::string boolText(bool b) { return b ? "true" : "false"; }

void writeRegistrationOperation(std::ostream& out, int64_t companyID, const api::DomainOperation& op);
void printRegistrationOperation(const Context& ctx, int64_t companyID, const api::DomainOperation& op, bool asJSON);

// Throws the "needs attention" error for a failed, refunded or blocked
// operation.
void domainOperationOutcome(const api::DomainOperation& op);

// Throws "<context>: <cause>" as one plain error. Used where the message
// must reach the user whole: the entry point would replace a 500 or 504
// in the chain with generic advice to try again, which after a request
// that may have charged the wallet is the wrong advice.
[[noreturn]] void throwWithWholeMessage(const std::string& context, const std::exception_ptr& cause);

// Reads a yes/no answer: true only for "y" or "yes" in any case. End of
// input counts as the text read so far.
bool readYes(const Context& ctx);

// ---- commands, each in the file named after it ----

std::unique_ptr<cli::Command> newDomainsListCmd();
std::unique_ptr<cli::Command> newDomainInfoCmd();
std::unique_ptr<cli::Command> newDomainCheckCmd();
std::unique_ptr<cli::Command> newDomainRegisterCmd();
std::unique_ptr<cli::Command> newDomainQuoteCmd();
std::unique_ptr<cli::Command> newDomainOperationsCmd();
std::unique_ptr<cli::Command> newDomainOperationsListCmd();
std::unique_ptr<cli::Command> newDomainOperationInfoCmd();
std::unique_ptr<cli::Command> newDomainOperationResumeCmd();
std::unique_ptr<cli::Command> newDomainContactsCmd();
std::unique_ptr<cli::Command> newDomainContactListCmd();
std::unique_ptr<cli::Command> newDomainContactInfoCmd();

// `register <domain>` (registerForm) or `quote <domain>` (registration.cpp).
std::unique_ptr<cli::Command> newDomainRegistrationCmd(bool registerForm);

// ---- registration ----

void validateRegistrationDomain(std::string_view name);
CurrencyAmount registrationQuoteAmount(const api::DomainOperation& op);
void validateRegistrationQuote(const api::DomainOperation& quote, const api::DomainRegistrationRequest& req);
api::DomainContact chooseRegistrationContact(const Context& ctx, const api::Client& client, int64_t companyID,
                                             int64_t contactID, bool noInput);

}  // namespace dz::commands::domains
