// Amount parsing, quote checks and the output forms shared by the domain
// commands.
#include <gtest/gtest.h>

#include <sstream>

#include "base/json_decode.hpp"
#include "commands/domains/common.hpp"
#include "support/fake_domains.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::domains {
namespace {

using testing::errorOf;

// Checks the helpers behind the domain commands directly, without running a command: exact amount
// parsing, identifier and name checks, quote validation, the verdict on a finished operation, and
// text and JSON output. Most tests are tables whose expected value is either a result or an error
// text, with the thrown message caught and compared like a normal value. quoteOp decodes a fake
// JSON quote into an operation, optionally altered first, and so feeds both the validation and the
// output tests. Amounts are rationals, so equality is exact and free of floating point rounding.
TEST(DomainAmounts, Decimals) {
  // The exponent may run from -1000 to 1000, and one too long for an integer type still gives the
  // range error. Leading zeros are refused in the number but allowed in the exponent, as in
  // 1e0001. Length is limited too: "1." with 126 zeros is 128 characters and passes, one more zero
  // fails.
  struct Case {
    std::string text;
    // For example 12.345 is 12345/1000, which reduces by 5 to 2469/200.
    std::string value;  // canonical rational, or the error
  } cases[] = {
      {"350", "350"},
      {"350.00", "350"},
      {"0", "0"},
      {"0.50", "1/2"},
      {"12.345", "2469/200"},
      {"3.5e2", "350"},
      {"35E+1", "350"},
      {"1e-3", "1/1000"},
      {"1e0001", "10"},
      {"2e1000", "2" + std::string(1000, '0')},
      {"1e-1000", "1/1" + std::string(1000, '0')},
      {"1e1001", "amount exponent is out of range"},
      {"1e-1001", "amount exponent is out of range"},
      {"1e99999999999999999999", "amount exponent is out of range"},
      {"05", "amount must be a finite non-negative decimal number"},
      {"00.5", "amount must be a finite non-negative decimal number"},
      {"-5", "amount must be a finite non-negative decimal number"},
      {"+5", "amount must be a finite non-negative decimal number"},
      {"350.", "amount must be a finite non-negative decimal number"},
      {".5", "amount must be a finite non-negative decimal number"},
      {"350,00", "amount must be a finite non-negative decimal number"},
      {"1e", "amount must be a finite non-negative decimal number"},
      {"Infinity", "amount must be a finite non-negative decimal number"},
      {"", "amount must be a finite non-negative decimal number"},
      {" 5", "amount must be a finite non-negative decimal number"},
      {"5\n", "amount must be a finite non-negative decimal number"},
      {"1." + std::string(126, '0'), "1"},
      {"1." + std::string(127, '0'), "amount must be a finite non-negative decimal number"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      // A whole number prints without a denominator, so 350.00 and 3.5e2 both come out as "350".
      got = parseDomainDecimal(c.text).get_str();
    } catch (const Error& e) {
      // The message goes into the same variable as a result, so one comparison serves accepted and
      // refused input.
      got = e.what();
    }
    EXPECT_EQ(got, c.value) << c.text;
  }
}

// The text must split into exactly two parts, a number and three capital letters; "350 00 CZK" has
// three parts and fails on form. Blanks at the ends are dropped here, although the plain decimal
// parser refuses " 5".
TEST(DomainAmounts, CurrencyAmounts) {
  const std::string form = "amount must include the company currency, for example \"350.00 CZK\"";
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"350.00 CZK", "350 CZK"},
      {"  3.5e2 \t EUR\n", "350 EUR"},
      {"350.00CZK", form},
      {"350.00 czk", form},
      {"350.00 CZKK", form},
      {"350.00 C1K", form},
      {"350.00", form},
      {"350 00 CZK", form},
      {"-5 CZK", "amount must be a finite non-negative decimal number"},
      {"05 CZK", "amount must be a finite non-negative decimal number"},
      {"350. CZK", "amount must be a finite non-negative decimal number"},
      {"350,00 CZK", "amount must be a finite non-negative decimal number"},
  };
  for (const auto& c : cases) {
    std::string got;
    try {
      auto a = parseDomainCurrencyAmount(c.text);
      // Joins the reduced number and the currency, so "  3.5e2 \t EUR\n" is compared as "350 EUR".
      got = a.amount.get_str() + " " + a.currency;
    } catch (const Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.result) << c.text;
  }
}

// An amount in the company currency is known for the payment as a whole. It can stand for the
// refund when refund and payment are equal, and there is no conversion for a part of it.
TEST(DomainAmounts, FullRefundOnly) {
  using O = std::optional<std::string>;
  // The result is the third argument's text unchanged, so "350.00 CZK" keeps its zeros although
  // the credits are compared as numbers.
  EXPECT_EQ(fullRefundAmount("350.00", O("350"), O("350.00 CZK")), O("350.00 CZK"));
  EXPECT_EQ(fullRefundAmount("350", O("3.5e2"), O("350.00 CZK")), O("350.00 CZK"));
  EXPECT_EQ(fullRefundAmount("100", O("350"), O("350.00 CZK")), std::nullopt);  // partial
  // Zero equals zero, but nothing was refunded, so there is no amount to show.
  EXPECT_EQ(fullRefundAmount("0", O("0"), O("0 CZK")), std::nullopt);
  EXPECT_EQ(fullRefundAmount("", O("350"), O("350.00 CZK")), std::nullopt);
  EXPECT_EQ(fullRefundAmount("350", std::nullopt, O("350.00 CZK")), std::nullopt);
  // A blank amount counts as missing, just like nullopt in the next check.
  EXPECT_EQ(fullRefundAmount("350", O("350"), O("  ")), std::nullopt);
  EXPECT_EQ(fullRefundAmount("350", O("350"), std::nullopt), std::nullopt);
}

// Resource IDs end up as a segment of a request path, so slashes, backslashes and the dot segments
// are refused, while a dot inside an ID such as "a.b" is fine.
TEST(DomainIdentifiers, ResourceIDsAndDomainNames) {
  // Blanks around an ID are tolerated, but an ID made of blanks alone is not.
  for (const char* ok : {"42", "op-1", "a.b", " x "}) EXPECT_TRUE(validDomainResourceID(ok)) << ok;
  for (const char* bad : {"", "  ", ".", "..", "../x", "a/b", "a\\b"}) EXPECT_FALSE(validDomainResourceID(bad)) << bad;

  for (const char* ok : {"example.org", "EXAMPLE.ORG."})
    EXPECT_EQ(errorOf([&] { validateRegistrationDomain(ok); }), "");
  // 253 characters is the longest name accepted. It passes as a single label, so the check
  // concerns total length and does not limit label length.
  std::string longest(253, 'a');
  EXPECT_EQ(errorOf([&] { validateRegistrationDomain(longest); }), "");
  // Besides URLs, this refuses blanks, tabs and backslashes inside the name; the last entry is one
  // character over the limit.
  for (std::string bad : {std::string("https://example.org/x"), std::string("exa mple.org"), std::string(" "),
                          std::string("a\tb"), std::string("a\\b"), longest + "a"})
    EXPECT_EQ(errorOf([&] { validateRegistrationDomain(bad); }), "enter a domain name without a scheme or path") << bad;
}

// Goes through the JSON decoder and does not fill the struct directly, so that missing keys, nulls
// and numeric IDs reach the checks the way a platform answer would.
api::DomainOperation quoteOp(const std::function<void(json::Object&)>& change = nullptr) {
  json::Object q = testing::fakeQuote("q1", "example.org", 5);
  // The default argument is an empty function, and calling that would throw.
  if (change) change(q);
  api::DomainOperation op;
  api::fromJSON(json::Value(q), op);
  return op;
}

// The first row must pass unaltered; each later row changes one field, so its result can be put
// down to that field.
TEST(DomainQuotes, Validation) {
  // The upper case name with a trailing dot must match the quote's example.org. The 1 is the
  // period and the 5 the contact; quote ID and confirmed value are left empty.
  const api::DomainRegistrationRequest req{"EXAMPLE.ORG.", 1, 5, "", std::nullopt};
  const std::string mismatch = "quote does not match this registration; request a new quote";
  const std::string invalidAmount = "quote has an invalid company currency amount; request a new quote";
  const std::string expired = "quote has expired or has an invalid expiry; request a new quote";
  struct Case {
    const char* name;
    std::function<void(json::Object&)> change;
    // Empty means that the quote is accepted.
    std::string error;
  } cases[] = {
      {"matching", nullptr, ""},
      {"numeric id", [](json::Object& q) { q.set("id", 77); }, ""},
      {"bad id", [](json::Object& q) { q.set("id", "../q"); }, mismatch},
      {"status", [](json::Object& q) { q.set("status", "completed"); }, mismatch},
      {"type", [](json::Object& q) { q.set("operation_type", "renewal"); }, mismatch},
      {"no type", [](json::Object& q) { q.set("operation_type", nullptr); }, mismatch},
      {"domain", [](json::Object& q) { q.set("domain_name", "example.com"); }, mismatch},
      {"period", [](json::Object& q) { q.set("period", 2); }, mismatch},
      {"no period", [](json::Object& q) { q.erase("period"); }, mismatch},
      {"contact", [](json::Object& q) { q.set("domain_address_id", 6); }, mismatch},
      {"no credits", [](json::Object& q) { q.erase("quoted_credits"); },
       "quote has no payment confirmation value; request a new quote"},
      {"bad credits", [](json::Object& q) { q.set("quoted_credits", json::Number("-1")); },
       "invalid payment confirmation value: amount must be a finite non-negative decimal number"},
      {"no amount", [](json::Object& q) { q.set("quoted_amount", " "); },
       "quote has no amount in the company's currency; request a new quote"},
      {"bad amount", [](json::Object& q) { q.set("quoted_amount", "350.00"); }, invalidAmount},
      {"currency differs", [](json::Object& q) { q.set("quoted_currency", "EUR"); }, invalidAmount},
      {"no currency", [](json::Object& q) { q.erase("quoted_currency"); }, invalidAmount},
      {"no expiry", [](json::Object& q) { q.erase("quote_expires_at"); }, "quote has no expiry; request a new quote"},
      {"expired", [](json::Object& q) { q.set("quote_expires_at", testing::fakeTimeFromNow(-1)); }, expired},
      {"not rfc3339", [](json::Object& q) { q.set("quote_expires_at", "tomorrow"); }, expired},
      {"fractional", [](json::Object& q) { q.set("quote_expires_at", "2999-01-01T00:00:00.123+02:00"); }, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(errorOf([&] { validateRegistrationQuote(quoteOp(c.change), req); }), c.error) << c.name;

  // The amount comes from the text "350.00 CZK" and compares equal to the integer 350.
  auto amount = registrationQuoteAmount(quoteOp());
  EXPECT_EQ(amount.amount, 350);
  EXPECT_EQ(amount.currency, "CZK");
}

// Status, payment state and the correction flag are judged together: a completed operation still
// fails once its payment is refunded or a refund is pending.
TEST(DomainOutcome, FailuresNeedAttention) {
  struct Case {
    std::string status, payment;
    bool correction;
    bool fails;
  } cases[] = {
      {"completed", "paid", false, false},
      {"quoted", "", false, false},
      {"failed", "paid", false, true},
      {"failed_provider", "paid", false, true},
      {"registration_failed", "paid", false, true},
      {"quote_expired", "", false, true},
      {"additional_payment_required", "paid", false, true},
      {"pending", "paid", true, true},
      {"completed", "refunded", false, true},
      {"completed", "refund_pending", false, true},
  };
  for (const auto& c : cases) {
    api::DomainOperation op;
    op.ID.text = "9";
    op.Status = c.status;
    op.PaymentState = c.payment;
    op.CorrectionRequired = c.correction;
    std::string err = errorOf([&] { domainOperationOutcome(op); });
    // The message inserts both texts as they are, so the quote_expired row, which has no payment
    // state, ends its bracket with "payment )".
    if (c.fails)
      EXPECT_EQ(err, "domain operation 9 needs attention (status " + c.status + ", payment " + c.payment +
                         "); inspect domains operations info before retrying");
    else
      EXPECT_EQ(err, "") << c.status;
  }
}

TEST(DomainOutput, ColumnsAlignLikeElasticTabs) {
  // A column is as wide as its longest cell plus two blanks. "long label:" has 11 characters, so
  // the second column starts after 13, and "a:" is followed by 11 blanks.
  EXPECT_EQ(alignColumns("a:\tx\nlong label:\ty\n"), "a:           x\nlong label:  y\n");
  // A line without tabs ends a block: the next block has its own widths.
  EXPECT_EQ(alignColumns("Head\nID\tNAME\n1\tlonger-name\tz\nTail\nx\ty\n"),
            "Head\nID  NAME\n1   longer-name  z\nTail\nx  y\n");
  // Widths count code points; the last cell is never padded.
  EXPECT_EQ(alignColumns("é\t1\nab\t2"), "é   1\nab  2");
  // Empty input gives empty output, with no line break added.
  EXPECT_EQ(alignColumns(""), "");
}

TEST(DomainOutput, JSONHidesCreditsAndRegistrarPrices) {
  // Keys containing "credits" in any letter case are dropped at every depth, as are provider_price
  // and provider_currency, while a plain price stays.
  json::Value v = json::parse(R"([{"refund_credits": 350.00, "paid_credits": 350.00, "paid_amount": "350.00 CZK",
    "quoted_credits": 1, "confirmed_credits": 2, "Wallet_Credits_Left": 3, "provider_price": 9.99,
    "provider_currency": "EUR", "price": 12.50, "nested": {"refund_credits": 5, "paid_credits": 6, "x": [{"credits": 1}]}}])");
  std::ostringstream out;
  writeDomainJSON(out, v);
  // Keys come out sorted. The outer refund of 350.00 equals the paid credits, so refund_amount
  // takes the paid_amount text; the nested refund of 5 against 6 is partial, so it becomes null.
  EXPECT_EQ(out.str(), R"([{"nested":{"refund_amount":null,"x":[{}]},"paid_amount":"350.00 CZK","price":12.50,)"
                       R"("refund_amount":"350.00 CZK"}])"
                       "\n");

  // Without a numeric refund no refund amount appears.
  std::ostringstream plain;
  // Here refund_credits is a string, so it is hidden like the other credits without giving rise to
  // a refund_amount.
  writeDomainJSON(plain, json::parse(R"({"refund_credits": "350", "b": "<&>", "a": 1})"));
  // The characters <, & and > are written as Unicode escapes, which a JSON reader turns back into
  // the same text.
  EXPECT_EQ(plain.str(), "{\"a\":1,\"b\":\"\\u003c\\u0026\\u003e\"}\n");
}

// Absent values print as a dash and flags as false, so the set of lines stays the same whatever
// the state of the operation.
TEST(DomainOutput, RegistrationOperationFields) {
  api::DomainOperation op = quoteOp();
  std::ostringstream out;
  writeRegistrationOperation(out, 7, op);
  // The expiry depends on the time of the run, so the expected text is built from the operation
  // itself.
  std::string expires = *op.QuoteExpiresAt;
  EXPECT_EQ(out.str(),
            "Company:              7\n"
            "Operation:            q1\n"
            "Domain:               example.org\n"
            "Contact ID:           5\n"
            "Period (years):       1\n"
            "Status:               quoted\n"
            "Payment:              unpaid\n"
            "Quoted amount:        350.00 CZK\n"
            "Currency:             CZK\n"
            "Quote expires:        " +
                expires +
                "\n"
                "Paid amount:          -\n"
                "Failure reason:       -\n"
                "Refund amount:        -\n"
                "Retry allowed:        false\n"
                "Correction required:  false\n"
                "Zone ID:              -\n"
                "DNSSEC warning:       -\n");
}

}  // namespace
}  // namespace dz::commands::domains
