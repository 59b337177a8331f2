// Shared pieces of the domain commands: company selection, identifiers,
// amounts and the two output forms.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>

#include "base/strings.hpp"
#include "commands/common/companies.hpp"
#include "commands/domains/common.hpp"
#include "term/prompt.hpp"
#include "term/table.hpp"
#include "term/width.hpp"

namespace dz::commands::domains {

// ---- companies ----

void CompanyFlags::settle(const cli::Command& cmd) {
  // The two flags write to separate fields, so the fields alone cannot tell which came last.
  // Walking the options in the order they were typed settles it: "--company 3 --company-id 7"
  // gives 7, the reverse order gives 3, and with neither flag the result stays 0. This has to run
  // after parsing, because the parse order is empty before that.
  const CLI::App& app = cmd.app();
  const CLI::Option* companyOpt = app.get_option_no_throw("--company");
  const CLI::Option* aliasOpt = app.get_option_no_throw("--company-id");
  long long v = 0;
  for (const CLI::Option* opt : app.parse_order()) {
    if (opt == companyOpt) v = company;
    if (opt == aliasOpt) v = companyID;
  }
  chosen = v;
}

// Both flags use IdCheck::ByCommand, so the range check is left to the code that reads the chosen
// value. The target must outlive the command's parsing, because the flags keep pointers into it.
void addDomainOperationCompanyFlags(cli::Command& cmd, CompanyFlags* target) {
  cmd.idFlag("company", "", &target->company, "Company ID (otherwise search all visible companies)",
             cli::Command::IdCheck::ByCommand);
  cmd.idFlag("company-id", "", &target->companyID, "Alias for --company", cli::Command::IdCheck::ByCommand);
}

// Zero means that no company was named and widens the search to the listed companies. A positive
// ID is wrapped as it stands, without a lookup, so its other fields are empty and callers cannot
// rely on a name being there.
std::vector<api::Company> domainOperationCompanies(const Context& ctx, const api::Client& client, int64_t companyID) {
  if (companyID < 0) throw Error("company ID must be positive");
  if (companyID == 0) return listCompaniesWithIDs(ctx, client);
  return {api::Company{companyID, "", ""}};
}

// Keeps an ID to a single path segment: blank text, "." and "..", and anything holding a slash or
// backslash are refused.
bool validDomainResourceID(std::string_view id) {
  if (trimSpace(id).empty() || id == "." || id == "..") return false;
  return id.find_first_of("/\\") == std::string_view::npos;
}

// ---- amounts ----

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr const char* kBadDecimal = "amount must be a finite non-negative decimal number";

}  // namespace

// Reads the text into an exact fraction, so later comparisons have no rounding. "1.5e3" gives the
// digits 15 and a scale of 3 - 1 = 2, hence 15 * 100 = 1500; "350.00" gives 35000 and a scale of
// -2, hence 35000 / 100 = 350. A leading sign, surrounding spaces and forms such as ".5" or "5."
// are refused.
mpq_class parseDomainDecimal(std::string_view text) {
  // (0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  if (text.size() > 128) throw Error(kBadDecimal);
  size_t i = 0;
  // Takes the run of digits at the current position and moves past it. An empty result means there
  // was no digit, and each caller below has to decide whether that is an error.
  auto digits = [&] {
    size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    return text.substr(start, i - start);
  };
  std::string_view whole = digits();
  // A lone "0" passes, but "007" does not, so a whole part has a single spelling.
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) throw Error(kBadDecimal);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    ++i;
    fraction = digits();
    if (fraction.empty()) throw Error(kBadDecimal);
  }
  long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool negative = false;
    // The index moves past either sign, while only a minus sets the flag.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::string_view expDigits = digits();
    // Trailing text is checked here, before the range checks, so "1e99999x" is reported as a bad
    // number and not as an exponent out of range.
    if (expDigits.empty() || i != text.size()) throw Error(kBadDecimal);
    // Leading zeros are dropped before the length is checked, so "1e00005" is accepted as exponent
    // 5. An exponent made up of zeros becomes empty and counts as 0.
    size_t nz = expDigits.find_first_not_of('0');
    expDigits = nz == std::string_view::npos ? std::string_view() : expDigits.substr(nz);
    // With at most four digits left, the sum below cannot overflow. The limit of 1000 then bounds
    // the power of ten, and with it the memory a short text can demand.
    if (expDigits.size() > 4) throw Error("amount exponent is out of range");
    for (char c : expDigits) exponent = exponent * 10 + (c - '0');
    if (exponent > 1000) throw Error("amount exponent is out of range");
    if (negative) exponent = -exponent;
  }
  if (i != text.size()) throw Error(kBadDecimal);

  // Base 10 has to be explicit: "0.9" is joined to "09", and GMP's automatic base detection would
  // read the leading zero as octal.
  mpz_class numerator(std::string(whole) + std::string(fraction), 10);
  long scale = exponent - static_cast<long>(fraction.size());
  mpz_class power;
  mpz_ui_pow_ui(power.get_mpz_t(), 10, static_cast<unsigned long>(scale < 0 ? -scale : scale));
  mpq_class value = scale >= 0 ? mpq_class(numerator * power) : mpq_class(numerator, power);
  // GMP expects fractions in lowest terms when comparing them. Without this step 35000/100 would
  // not equal 350.
  value.canonicalize();
  return value;
}

CurrencyAmount parseDomainCurrencyAmount(std::string_view text) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) fields.push_back(text.substr(start, i - start));
  }
  bool currencyOK = fields.size() == 2 && fields[1].size() == 3 &&
                    std::all_of(fields[1].begin(), fields[1].end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (!currencyOK) throw Error("amount must include the company currency, for example \"350.00 CZK\"");
  return {parseDomainDecimal(fields[0]), std::string(fields[1])};
}

// Gives the paid amount back as the refund only when the refunded credits equal the paid credits
// and are not zero. With "100" paid and "100.0" refunded the result is the paid amount's text;
// with "50" refunded it is empty, since a partial refund is not converted to the company's
// currency. Missing or unreadable numbers also give an empty result, not an error.
std::optional<std::string> fullRefundAmount(const std::string& refundCredits,
                                            const std::optional<std::string>& paidCredits,
                                            const std::optional<std::string>& paidAmount) {
  if (!paidAmount || trimSpace(*paidAmount).empty() || !paidCredits) return std::nullopt;
  try {
    mpq_class refund = parseDomainDecimal(refundCredits);
    if (refund == 0) return std::nullopt;
    if (refund != parseDomainDecimal(*paidCredits)) return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
  return *paidAmount;
}

// ---- output ----

void writeDomainFields(std::ostream& out, const FieldList& fields) {
  // The rows are gathered into one text first, because column widths depend on every label.
  std::string text;
  for (const auto& [label, value] : fields) text += label + ":\t" + value + "\n";
  out << alignColumns(text);
}

namespace {

void filterObject(json::Object& obj) {
  // The refund has to be worked out before the removal below, which takes away the credit fields
  // it is computed from. A missing or mistyped paid value is passed as empty text, which leads to
  // a null refund_amount.
  if (const json::Value* refund = obj.find("refund_credits"); refund && refund->isNumber()) {
    const json::Value* paidCredits = obj.find("paid_credits");
    const json::Value* paidAmount = obj.find("paid_amount");
    auto amount =
        fullRefundAmount(refund->asNumber().text(),
                         std::string(paidCredits && paidCredits->isNumber() ? paidCredits->asNumber().text() : ""),
                         std::string(paidAmount && paidAmount->isString() ? paidAmount->asString() : ""));
    obj.set("refund_amount", amount ? json::Value(*amount) : json::Value());
  }
  // Keys are collected first and erased afterwards, since erasing during the loop would disturb
  // the iteration. The match on "credits" ignores case and position, so a new field with that word
  // in its name is hidden too.
  std::vector<std::string> hidden;
  for (const auto& m : obj)
    if (toLower(m.key).find("credits") != std::string::npos || m.key == "provider_price" ||
        m.key == "provider_currency")
      hidden.push_back(m.key);
  for (const auto& key : hidden) obj.erase(key);
  for (auto& m : obj) filterDomainMoney(m.value);
}

}  // namespace

// Works in place and calls itself through filterObject, so money fields are removed at any depth
// of objects and arrays. Plain values are left alone.
void filterDomainMoney(json::Value& v) {
  if (v.isObject()) {
    filterObject(v.asObject());
  } else if (v.isArray()) {
    for (auto& item : v.asArray()) filterDomainMoney(item);
  }
}

// The value is taken as a copy, so filtering does not touch the caller's data. Output sent through
// here needs no separate filtering.
void writeDomainJSON(std::ostream& out, json::Value v) {
  filterDomainMoney(v);
  out << json::write(v, {.indent = 0, .sortKeys = true}) << "\n";
}

// An empty name leaves company_name out altogether, which is how callers that know just the ID use
// it.
json::Object withCompany(int64_t companyID, const std::string& companyName, const json::Object& fields) {
  json::Object o{{"company_id", static_cast<long long>(companyID)}};
  if (!companyName.empty()) o.set("company_name", companyName);
  for (const auto& m : fields) o.set(m.key, m.value);
  return o;
}

// Absent and empty text both show as a dash. The number form below differs: a present zero prints
// as "0".
std::string orDash(const std::optional<std::string>& v) { return v && !v->empty() ? *v : "-"; }
std::string orDash(const std::string& v) { return v.empty() ? "-" : v; }
std::string orDash(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : "-"; }

namespace {

std::optional<std::string> decimalText(const std::optional<api::Decimal>& d) {
  if (!d) return std::nullopt;
  return d->text;
}

}  // namespace

// Credit figures are not among the rows. They serve to compute the refund row, which shows a dash
// unless the whole payment was returned.
void writeRegistrationOperation(std::ostream& out, int64_t companyID, const api::DomainOperation& op) {
  auto refund = fullRefundAmount(op.RefundCredits.text, decimalText(op.PaidCredits), op.PaidAmount);
  writeDomainFields(out, {
                             {"Company", std::to_string(companyID)},
                             {"Operation", op.ID.text},
                             {"Domain", op.DomainName},
                             {"Contact ID", orDash(op.DomainAddressID)},
                             {"Period (years)", orDash(op.Period)},
                             {"Status", op.Status},
                             {"Payment", orDash(op.PaymentState)},
                             {"Quoted amount", orDash(op.QuotedAmount)},
                             {"Currency", orDash(op.QuotedCurrency)},
                             {"Quote expires", orDash(op.QuoteExpiresAt)},
                             {"Paid amount", orDash(op.PaidAmount)},
                             {"Failure reason", orDash(op.FailureReason)},
                             {"Refund amount", orDash(refund)},
                             {"Retry allowed", boolText(op.RetryAllowed)},
                             {"Correction required", boolText(op.CorrectionRequired)},
                             {"Zone ID", orDash(op.ZoneID)},
                             {"DNSSEC warning", orDash(op.DNSSECWarning)},
                         });
}

void printRegistrationOperation(const Context& ctx, int64_t companyID, const api::DomainOperation& op, bool asJSON) {
  if (asJSON)
    writeDomainJSON(*ctx.out, withCompany(companyID, "", api::toJSON(op)));
  else
    writeRegistrationOperation(*ctx.out, companyID, op);
}

// Throws when the operation failed, needs correction or more payment, or had its payment returned.
// It is meant to follow the printing of the operation, so that the user sees the details as well
// as the error.
void domainOperationOutcome(const api::DomainOperation& op) {
  const std::string& s = op.Status;
  bool failed = startsWith(s, "failed") || endsWith(s, "_failed") || s == "quote_expired" ||
                s == "additional_payment_required" || op.CorrectionRequired || op.PaymentState == "refunded" ||
                op.PaymentState == "refund_pending";
  if (failed)
    throw Error(fmt::format(
        "domain operation {} needs attention (status {}, payment {}); inspect domains operations info before retrying",
        op.ID.text, op.Status, op.PaymentState));
}

// Call it from a catch block with the current exception; the cause's message is appended, so
// "context: cause" reaches the user as one error.
void throwWithWholeMessage(const std::string& context, const std::exception_ptr& cause) {
  throw Error(context + ": " + errorMessage(cause));
}

// End of input is handled as an empty answer, so a closed input does not surface as an error of
// its own.
bool readYes(const Context& ctx) {
  std::string answer;
  try {
    answer = term::ReadLine(ctx);
  } catch (const EOFError&) {
    answer.clear();
  }
  return term::IsYes(answer, term::YesAnswers::YOrYesAnyCase);
}

}  // namespace dz::commands::domains
