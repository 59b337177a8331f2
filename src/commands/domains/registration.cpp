// What `domains quote` and `domains register` share: a registration is
// charged only against a quote that still matches what the user confirmed.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "api/domain_operations.hpp"
#include "api/domains.hpp"
#include "base/strings.hpp"
#include "base/timestamp.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/companies.hpp"
#include "commands/domains/common.hpp"
#include "term/prompt.hpp"

namespace dz::commands::domains {

namespace {

constexpr const char* kNewQuote = "quote does not match this registration; request a new quote";

// DNS names ignore case and may end in a root dot, so "Example.COM." and "example.com" have to
// compare equal. Text made up of dots alone becomes empty.
std::string withoutTrailingDots(std::string_view s) {
  size_t end = s.find_last_not_of('.');
  return toLower(end == std::string_view::npos ? std::string_view() : s.substr(0, end + 1));
}

// A quote ID can come from the command line and name any operation, so kind, state, domain, period
// and contact are all compared with the request. An absent period or contact counts as a mismatch.
bool quoteBelongsTo(const api::DomainOperation& q, const api::DomainRegistrationRequest& req) {
  return validDomainResourceID(q.ID.text) && q.Status == "quoted" && q.OperationType == "registration" &&
         withoutTrailingDots(q.DomainName) == withoutTrailingDots(req.Domain) && q.Period && *q.Period == req.Period &&
         q.DomainAddressID && *q.DomainAddressID == req.DomainAddressID;
}

// Unreadable text counts as expired, so a bad expiry can't let a charge through. The expiry
// instant itself is already too late.
bool expiresInFuture(const std::string& text) {
  Timestamp expires;
  try {
    expires = Timestamp::Parse(text);
  } catch (const std::exception&) {
    return false;
  }
  // The clock is split into whole seconds and leftover nanoseconds to match the two parts
  // Timestamp offers. With an expiry of 100 s + 5 ns and a clock at 100 s + 3 ns the seconds are
  // equal, and 5 > 3 decides that it is still valid.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto nowSeconds = std::chrono::floor<std::chrono::seconds>(now);
  int64_t nowUnix = nowSeconds.time_since_epoch().count();
  int64_t nowNanos = (now - nowSeconds).count();
  if (expires.UnixSeconds() != nowUnix) return expires.UnixSeconds() > nowUnix;
  return expires.Nanos() > nowNanos;
}

// Filled by the flag parser and read once the command runs. A contactID of 0 means that none was
// given and leads to the interactive choice, which --no-input rules out.
struct RegistrationOptions {
  CompanyFlags company;
  long long contactID = 0;
  long long period = 1;
  bool noInput = false;
  bool json = false;
  std::string quoteID;
  std::string confirmedAmount;
  // Given on the command line (register only).
  bool quoteGiven = false;
  bool amountGiven = false;
};

// Runs both commands along one path: check the input locally, pick company and contact, check
// availability, get and validate a quote. The quote form prints it and stops; the register form
// goes on to confirm, validate again and charge. Errors in the input surface before the first
// request.
void runRegistration(const Context& ctx, const RegistrationOptions& o, const std::vector<std::string>& args,
                     bool registerForm) {
  const std::string& typed = args.at(0);
  validateRegistrationDomain(typed);
  int64_t companyFlag = o.company.chosen;
  if (companyFlag < 0) throw Error("company ID must be positive");
  if (o.period < 1 || o.period > 5) throw Error("--period must be between 1 and 5 years");
  if (o.contactID < 0) throw Error("--contact-id must be positive");

  // The quote command does not define these two flags, so they count only for the register form.
  bool quoteSet = registerForm && o.quoteGiven;
  bool amountSet = registerForm && o.amountGiven;
  std::optional<CurrencyAmount> confirmed;
  if (registerForm) {
    // A quote ID without an amount would leave the price unconfirmed, and an amount without an ID
    // would refer to no quote.
    if (quoteSet != amountSet) throw Error("--quote-id and --confirmed-amount must be supplied together");
    if (quoteSet) {
      if (!validDomainResourceID(o.quoteID)) throw Error("invalid quote ID");
      confirmed = parseDomainCurrencyAmount(o.confirmedAmount);
    }
    // Without prompts the supplied quote and amount are the user's consent to the charge, so a
    // fresh quote is not an acceptable substitute.
    if (o.noInput && (!quoteSet || o.contactID == 0))
      throw Error("--no-input requires --contact-id, --quote-id and --confirmed-amount from a previous quote");
  }
  // Reached with a missing contact by the quote form alone; the register form has already thrown
  // above.
  if (o.noInput && o.contactID == 0) throw Error("--no-input requires --contact-id");

  auto cc = loadConfigAndClient(ctx);
  const api::Client& client = cc.client;
  int64_t companyID = chooseCompanyID(ctx, client, companyFlag, o.noInput, "--company");
  api::DomainContact contact = chooseRegistrationContact(ctx, client, companyID, o.contactID, o.noInput);

  // Availability is checked even when a quote ID was supplied, as the name may have been taken
  // since that quote.
  api::DomainAvailability availability = api::CheckDomain(client, companyID, typed);
  if (!availability.Available)
    throw Error(
        fmt::format("domain {} is not available for registration ({})", availability.Domain, availability.StatusLabel));
  // From here on the platform's spelling of the name counts.
  const std::string domain = availability.Domain;

  // The quote ID and confirmation value stay empty here and are filled in after consent, just
  // before the charge.
  api::DomainRegistrationRequest req{domain, o.period, contact.ID, "", std::nullopt};
  api::DomainOperation quote = quoteSet ? api::GetDomainOperation(client, companyID, o.quoteID)
                                        : api::QuoteDomainRegistration(client, companyID, req);
  // Fresh and fetched quotes go through the same checks; nothing is printed or charged from a
  // quote that fails them.
  validateRegistrationQuote(quote, req);

  if (!registerForm) {
    printRegistrationOperation(ctx, companyID, quote, o.json);
    return;
  }

  if (quoteSet) {
    if (quote.ID.text != o.quoteID) throw Error("returned quote ID does not match --quote-id");
    // Amounts are compared as exact fractions, so "350 CZK" confirms a quote of "350.00 CZK",
    // while another figure or currency is refused.
    CurrencyAmount quoted = registrationQuoteAmount(quote);
    if (quoted.amount != confirmed->amount || quoted.currency != confirmed->currency)
      throw Error("confirmed amount or currency differs from the quote; request and confirm a new quote");
  }

  // The question is asked even when a matching amount was supplied, unless --no-input is set. The
  // quote goes to the error stream, which keeps standard output for the result and leaves JSON
  // parseable.
  if (!o.noInput) {
    auto& err = *ctx.err;
    err << "Registration quote:\n";
    writeRegistrationOperation(err, companyID, quote);
    term::Promptf(ctx, fmt::format("Contact: {} {} <{}> (ID {})\nCharge {} to company {} and register {}? [y/N]: ",
                                   contact.FirstName, contact.LastName, contact.Email, contact.ID,
                                   quote.QuotedAmount.value_or(""), companyID, domain));
    // This is the last way out before the charge, so the message can promise that the wallet was
    // untouched.
    if (!readYes(ctx)) throw Error("registration cancelled; wallet was not charged");
  }

  // The quote may have run out while the question was open.
  validateRegistrationQuote(quote, req);

  // Both values come from the quote just validated, which ties the charge to the price the user
  // agreed to.
  req.QuoteID = quote.ID.text;
  req.ConfirmedCredits = quote.QuotedCredits;
  api::DomainOperation result;
  try {
    result = api::RegisterDomain(client, companyID, req);
  } catch (...) {
    // The platform may have charged even though the answer was an error:
    // never send the request a second time, and say where to look.
    throwWithWholeMessage(fmt::format("registration request failed; do not retry automatically. Check dorezuze domains "
                                      "operations info {} --company {} (or operations list --domain {}) before another "
                                      "registration",
                                      quote.ID.text, companyID, domain),
                          std::current_exception());
  }
  // The result is printed before its status is judged, because the call below may throw and the
  // user still needs the operation's ID and state.
  printRegistrationOperation(ctx, companyID, result, o.json);
  domainOperationOutcome(result);
}

}  // namespace

void validateRegistrationDomain(std::string_view name) {
  if (trimSpace(name).empty() || name.size() > 253 || name.find_first_of("/\\ \t\r\n") != std::string_view::npos)
    throw Error("enter a domain name without a scheme or path");
}

// Returns the quoted amount once its text parses and its currency agrees with the separate
// currency field. "350.00 CZK" beside "EUR" is refused.
CurrencyAmount registrationQuoteAmount(const api::DomainOperation& op) {
  if (!op.QuotedAmount || trimSpace(*op.QuotedAmount).empty())
    throw Error("quote has no amount in the company's currency; request a new quote");
  constexpr const char* invalid = "quote has an invalid company currency amount; request a new quote";
  CurrencyAmount amount;
  // The parser's message speaks to someone typing an amount. Here the text comes from the quote,
  // so it is replaced by advice to request a new one.
  try {
    amount = parseDomainCurrencyAmount(*op.QuotedAmount);
  } catch (const Error&) {
    throw Error(invalid);
  }
  if (!op.QuotedCurrency || amount.currency != *op.QuotedCurrency) throw Error(invalid);
  return amount;
}

// Throws on the first failed check and changes nothing, so it can be repeated. Registration calls
// it twice, since the expiry check depends on the current time.
void validateRegistrationQuote(const api::DomainOperation& quote, const api::DomainRegistrationRequest& req) {
  if (!quoteBelongsTo(quote, req)) throw Error(kNewQuote);
  if (!quote.QuotedCredits) throw Error("quote has no payment confirmation value; request a new quote");
  // The parsed number is dropped; the call is here because it throws on malformed text. The same
  // goes for the amount check on the next line.
  withContext("invalid payment confirmation value", [&] { parseDomainDecimal(quote.QuotedCredits->text); });
  registrationQuoteAmount(quote);
  if (!quote.QuoteExpiresAt) throw Error("quote has no expiry; request a new quote");
  if (!expiresInFuture(*quote.QuoteExpiresAt))
    throw Error("quote has expired or has an invalid expiry; request a new quote");
}

// A given ID is fetched and must be verified. Otherwise the user picks from the verified contacts,
// which needs prompts. Negative IDs are expected to be refused by the caller, as here they would
// count as not given.
api::DomainContact chooseRegistrationContact(const Context& ctx, const api::Client& client, int64_t companyID,
                                             int64_t contactID, bool noInput) {
  if (contactID > 0) {
    api::DomainContact c = api::GetDomainContact(client, companyID, contactID);
    if (!api::contactVerified(c))
      throw Error(
          fmt::format("contact {} requires verified email and phone; complete verification in Admin", contactID));
    return c;
  }
  if (noInput) throw Error("--contact-id is required");
  std::vector<api::DomainContact> verified;
  for (auto& c : api::ListDomainContacts(client, companyID))
    if (api::contactVerified(c)) verified.push_back(std::move(c));
  if (verified.empty())
    throw Error("no verified domain contacts; create a contact and verify its email and phone in Admin");
  // Labels are built in the order of the verified list, because the selected position is used as
  // an index into it. Sorting or filtering one list alone would register the domain to the wrong
  // contact.
  std::vector<std::string> items;
  for (const auto& c : verified)
    items.push_back(fmt::format("{} {} <{}> — ID {}", c.FirstName, c.LastName, c.Email, c.ID));
  return verified.at(term::SelectItem(ctx, "Select the domain registrant contact:", items, "--contact-id"));
}

std::unique_ptr<cli::Command> newDomainRegistrationCmd(bool registerForm) {
  std::unique_ptr<cli::Command> cmd;
  if (registerForm) {
    cmd = std::make_unique<cli::Command>("register <domain>",
                                         "Register a domain after confirming its quoted wallet charge");
    cmd->longHelp = cmd->shortHelp +
                    ". Without --quote-id, checks availability and obtains a fresh quote before asking for "
                    "confirmation.\nFor automation use --no-input --contact-id ID --quote-id ID --confirmed-amount "
                    "\"350.00 CZK\".\nExpired quotes or changed prices require a new quote and confirmation. "
                    "Requests are never retried automatically.";
  } else {
    cmd = std::make_unique<cli::Command>("quote <domain>",
                                         "Request an authoritative registration quote without charging the wallet");
    cmd->longHelp = cmd->shortHelp +
                    ". Checks availability and requires a verified contact.\nThe API may prepare the DNS zone and "
                    "DNSSEC keys while quoting; a quote does not register the domain.";
  }
  cmd->args = cli::ArgsRule::exactly(1);
  // The flags hold pointers into the options and the run callback reads them after this function
  // has returned, so the callback shares ownership.
  auto opts = std::make_shared<RegistrationOptions>();
  addDomainOperationCompanyFlags(*cmd, &opts->company);
  cmd->idFlag("contact-id", "", &opts->contactID, "Verified company domain contact ID (otherwise select interactively)",
              cli::Command::IdCheck::ByCommand);
  cmd->intFlag("period", "", &opts->period, "Registration period in years (1-5)");
  cmd->boolFlag("no-input", "", &opts->noInput, "Disable prompts; registration requires an explicitly confirmed quote");
  cmd->boolFlag("json", "", &opts->json, "Print the operation and owning company as JSON");
  if (registerForm) {
    cmd->stringFlag("quote-id", "", &opts->quoteID, "Previously obtained registration quote ID");
    cmd->stringFlag("confirmed-amount", "", &opts->confirmedAmount,
                    "Quoted amount including company currency (for example \"350.00 CZK\")");
  }
  // Settling the company and noting which flags were typed must come after parsing and before the
  // run. Asking whether a flag was typed, not whether its text is empty, makes --quote-id "" an
  // invalid ID instead of a request for a fresh quote.
  cmd->run = [opts, registerForm](cli::Invocation& inv) {
    opts->company.settle(inv.cmd);
    opts->quoteGiven = inv.cmd.flagChanged("quote-id");
    opts->amountGiven = inv.cmd.flagChanged("confirmed-amount");
    runRegistration(inv.ctx, *opts, inv.args, registerForm);
  };
  return cmd;
}

}  // namespace dz::commands::domains
