// `domains quote` and `domains register` against the fake platform.
#include <gtest/gtest.h>

#include "domain_fixture.hpp"
#include "support/fake_domains.hpp"

namespace dz::testing {
namespace {

// Drives the domain quote and register commands end to end and checks exit code, both output
// streams and the requests that the fake platform recorded. Most tests use the inherited fixture,
// where company 7 and contact 5 (Ada) are in place; a few build a bare CommandFixture and seed it
// themselves. State has to be seeded before a run, because the command reads the quote back from
// the fake and compares it with the flags. The request log grows across runs within a test, so a
// count covers every run since the last clearRequests.
class Registration : public DomainCommand {
 protected:
  // Seeds quote "q1" for example.org and returns the register arguments
  // that confirm it with `amount`.
  std::vector<std::string> confirmedRegister(const std::string& amount) {
    // Seeding happens on each call, so a test that loops over amounts sets up q1 again before
    // every run.
    fx.fake.withState([](FakeState& s) { s.domains.addOperation(7, fakeQuote("q1", "example.org", 5)); });
    return {"domains", "register",   "example.org", "--no-input",         "--contact-id",
            "5",       "--quote-id", "q1",          "--confirmed-amount", amount};
  }
  // Counts attempts and not successes: a register request that the fake answers with an error is
  // in the log too.
  size_t registrations() const { return fx.fake.requests("POST", "/api-n/7/domains/register").size(); }
};

// The four spellings all equal 350: trailing zeros, the exponent in 3.5e2, and blanks or a tab
// around the parts make no difference to the comparison with the quoted 350.00.
TEST_F(Registration, ConfirmedAmountsCompareAsNumbers) {
  for (const char* amount : {"350 CZK", "350.00 CZK", "3.5e2 CZK", " 350.000\tCZK "}) {
    // A new fixture per amount gives each run an unused quote and an empty log, so the count of
    // exactly one below belongs to this amount.
    CommandFixture fresh;
    fresh.fake.withState([](FakeState& s) {
      // The bare fixture lacks the company and contact of the inherited one, and --contact-id 5
      // needs both.
      s.addCompany(7, "Acme");
      s.domains.addContact(7, 5, "Ada", "ada@example.com");
      s.domains.addOperation(7, fakeQuote("q1", "example.org", 5));
    });
    auto r = fresh.run({"domains", "register", "example.org", "--no-input", "--contact-id", "5", "--quote-id", "q1",
                        "--confirmed-amount", amount});
    EXPECT_EQ(r.exitCode, 0) << amount << ": " << r.err;
    EXPECT_EQ(r.err, "");  // no prompt
    EXPECT_EQ(fresh.fake.requests("POST", "/api-n/7/domains/register").size(), 1u) << amount;
  }
}

// The comparison is exact: 349.999 is refused although it would round to 350.00, and an equal
// number in another currency is refused as well.
TEST_F(Registration, ChangedAmountOrCurrencyIsRefusedBeforeRegistering) {
  for (const char* amount : {"351.00 CZK", "350.00 EUR", "349.999 CZK"}) {
    auto r = fx.run(confirmedRegister(amount));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "dorezuze: confirmed amount or currency differs from the quote; request and confirm a new quote\n")
        << amount;
  }
  // The log is not cleared in the loop, so zero here covers all three amounts.
  EXPECT_EQ(registrations(), 0u);
}

// The currency form is judged before the number. "350.00CZK" has no blank to split at and "czk" is
// not upper case, so both get the currency message; "-5 CZK" has a good form and fails on its
// number.
TEST_F(Registration, MalformedConfirmationsFailBeforeAnyRequest) {
  const std::string currency = "amount must include the company currency, for example \"350.00 CZK\"";
  const std::string decimal = "amount must be a finite non-negative decimal number";
  struct Case {
    const char* amount;
    std::string error;
  } cases[] = {{"350.00CZK", currency},
               {"350.00 czk", currency},
               {"-5 CZK", decimal},
               {"05 CZK", decimal},
               {"350. CZK", decimal},
               {"350,00 CZK", decimal},
               {"1e1001 CZK", "amount exponent is out of range"}};
  for (const auto& c : cases) {
    // No quote is seeded here, since the command has to stop before it would look one up.
    auto r = fx.run({"domains", "register", "example.org", "--no-input", "--contact-id", "5", "--quote-id", "q1",
                     "--confirmed-amount", c.amount});
    EXPECT_EQ(r.err, "dorezuze: " + c.error + "\n") << c.amount;
  }
  // Even reads would show up here, so the amount is parsed ahead of any contact or quote lookup.
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Registration, FlagRulesFailBeforeAnyRequest) {
  const std::vector<std::string> reg = {"domains", "register", "example.org"};
  const std::vector<std::string> quote = {"domains", "quote", "example.org"};
  // Takes both vectors by value, so reg and quote stay unchanged and can be extended again for the
  // next row.
  auto with = [](std::vector<std::string> base, std::vector<std::string> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  // An explicitly empty --quote-id counts as supplied: it gets "invalid quote ID" and not the
  // message about the missing partner flag. Negative IDs are joined with an equals sign, which
  // keeps the value in the same argument as its flag.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {with(reg, {"--quote-id", "q1"}), "--quote-id and --confirmed-amount must be supplied together"},
      {with(reg, {"--confirmed-amount", "350 CZK"}), "--quote-id and --confirmed-amount must be supplied together"},
      {with(reg, {"--quote-id", "", "--confirmed-amount", "350 CZK"}), "invalid quote ID"},
      {with(reg, {"--quote-id", "../q", "--confirmed-amount", "350 CZK"}), "invalid quote ID"},
      {with(reg, {"--no-input", "--contact-id", "5"}),
       "--no-input requires --contact-id, --quote-id and --confirmed-amount from a previous quote"},
      {with(reg, {"--no-input", "--quote-id", "q1", "--confirmed-amount", "350 CZK"}),
       "--no-input requires --contact-id, --quote-id and --confirmed-amount from a previous quote"},
      {with(quote, {"--no-input"}), "--no-input requires --contact-id"},
      {with(quote, {"--period", "0"}), "--period must be between 1 and 5 years"},
      {with(quote, {"--period", "6"}), "--period must be between 1 and 5 years"},
      {with(quote, {"--contact-id=-2"}), "--contact-id must be positive"},
      {with(quote, {"--company=-1"}), "company ID must be positive"},
      {{"domains", "quote", "https://example.org/x"}, "enter a domain name without a scheme or path"},
  };
  for (const auto& c : cases) {
    auto r = fx.run(c.args);
    EXPECT_EQ(r.err, "dorezuze: " + c.error + "\n") << c.args.back();
  }
  // Checked before the last run below, so it speaks for the table rows alone.
  EXPECT_TRUE(fx.fake.requests().empty());

  // The quote command knows no payment flags.
  EXPECT_NE(fx.run(with(quote, {"--quote-id", "q1"})).exitCode, 0);
}

// The name is typed as Example.ORG but quoted as example.org. JSON and text output are both
// checked, and neither run may register anything.
TEST_F(Registration, QuoteShowsTheQuoteWithoutCredits) {
  auto r = fx.run({"domains", "quote", "Example.ORG", "--no-input", "--contact-id", "5", "--period", "5", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The platform's spelling of the name is what gets quoted.
  auto quoteReq = fx.fake.requests("POST", "/api-n/7/domains/registration-quote");
  // Asserted and not merely expected, because the next line indexes the first element.
  ASSERT_EQ(quoteReq.size(), 1u);
  EXPECT_EQ(quoteReq[0].body, R"({"domain":"example.org","period":5,"domain_address_id":5})");
  json::Value out = json::parse(r.out);
  EXPECT_EQ(out.find("company_id")->asNumber().text(), "7");
  EXPECT_FALSE(out.find("company_name"));
  // The fake numbers new operations upwards, so this quote is 1000 and the one made by the text
  // run below is 1001.
  EXPECT_EQ(out.find("id")->asString(), "1000");
  EXPECT_EQ(out.find("quoted_amount")->asString(), "350.00 CZK");
  // With no refund on the operation the key is left out altogether, not written as null.
  EXPECT_TRUE(out.find("refund_amount") == nullptr);
  // Walks the top-level keys, so a newly added field whose name contains "credits" fails here
  // without being listed.
  for (const auto& m : out.asObject()) {
    EXPECT_EQ(m.key.find("credits"), std::string::npos) << m.key;
    EXPECT_EQ(m.key.find("provider_price"), std::string::npos);
  }
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(registrations(), 0u);

  auto text = fx.run({"domains", "quote", "example.org", "--no-input", "--contact-id", "5"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("Operation:            1001\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Quoted amount:        350.00 CZK\n"), std::string::npos);
}

// Blanks around the answer and its case are ignored, and "y" without a newline is accepted. An
// empty line, end of input and "yes please" all decline, so a charge needs a plain y or yes.
TEST_F(Registration, InteractiveConfirmation) {
  struct Case {
    std::string input;
    bool proceeds;
  } cases[] = {{"Y\n", true}, {"  yes \n", true},     {"y", true}, {"n\n", false}, {"\n", false},
               {"", false},   {"yes please\n", false}};
  for (const auto& c : cases) {
    // Resets the log so that registrations() below is 1 or 0 for this answer, not a running total.
    fx.fake.clearRequests();
    auto r = fx.run({"domains", "register", "example.org", "--contact-id", "5"}, c.input);
    // The quote and the question go to standard error, which leaves standard output free for the
    // result.
    EXPECT_NE(r.err.find("Registration quote:\nCompany:              7\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Contact: Ada Tester <ada@example.com> (ID 5)\nCharge 350.00 CZK to company 7 and register "
                         "example.org? [y/N]: "),
              std::string::npos)
        << r.err;
    if (c.proceeds) {
      EXPECT_EQ(r.exitCode, 0) << c.input << r.err;
      EXPECT_EQ(registrations(), 1u);
      // Standard output holds the final operation alone.
      EXPECT_EQ(r.out.rfind("Company:              7\nOperation:", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("Status:               completed\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Paid amount:          350.00 CZK\n"), std::string::npos);
    } else {
      // Declining is a failure exit with empty standard output, so a script can't mistake it for a
      // completed registration.
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("dorezuze: registration cancelled; wallet was not charged\n"), std::string::npos) << c.input;
      EXPECT_EQ(registrations(), 0u);
    }
  }
}

TEST_F(Registration, TheRegistrationCarriesTheQuoteAndIsSentOnce) {
  auto r = fx.run(confirmedRegister("350 CZK"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto sent = fx.fake.requests("POST", "/api-n/7/domains/register");
  ASSERT_EQ(sent.size(), 1u);
  // The flag said "350 CZK" while the body carries 350.00, so the confirmed value sent is not the
  // text the user typed.
  EXPECT_EQ(sent[0].body,
            R"({"domain":"example.org","period":1,"domain_address_id":5,"quote_id":"q1","confirmed_credits":350.00})");

  // A failed request is reported with where to look, never repeated; a
  // gateway time-out must not turn into advice to simply try again.
  fx.fake.withState([](FakeState& s) { s.domains.addOperation(7, fakeQuote("q2", "example.org", 5)); });
  fx.fake.fail("POST", "/api-n/7/domains/register", 504, "gateway timeout", -1);
  // --company is given here, and the advice in the expected error repeats it along with the quote
  // ID, so the suggested command can be run as it stands.
  auto failed = fx.run({"domains", "register", "example.org", "--no-input", "--contact-id", "5", "--company", "7",
                        "--quote-id", "q2", "--confirmed-amount", "350.00 CZK"});
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err,
            "dorezuze: registration request failed; do not retry automatically. Check dorezuze domains operations "
            "info q2 --company 7 (or operations list --domain example.org) before another registration: api: "
            "/api-n/7/domains/register returned 504: gateway timeout\n");
  // One request from the successful run plus one from the failed run; an automatic retry would
  // make it three.
  EXPECT_EQ(registrations(), 2u);
}

// Each case changes one field of an otherwise valid stored quote, and the amount is right
// throughout, so the refusal comes from that field.
TEST_F(Registration, StaleOrForeignQuotesAreRefused) {
  struct Case {
    std::function<void(json::Object&)> change;
    std::string error;
  } cases[] = {
      {[](json::Object& q) { q.set("quote_expires_at", fakeTimeFromNow(-1)); },
       "quote has expired or has an invalid expiry; request a new quote"},
      {[](json::Object& q) { q.set("domain_address_id", 6); },
       "quote does not match this registration; request a new quote"},
      {[](json::Object& q) { q.set("period", 2); }, "quote does not match this registration; request a new quote"},
      {[](json::Object& q) { q.set("id", "q1x"); }, "returned quote ID does not match --quote-id"},
  };
  for (const auto& c : cases) {
    json::Object q = fakeQuote("q1", "example.org", 5);
    c.change(q);
    // Replaces the answer for a stored operation. The handler captures q by copy because it is
    // kept beyond this iteration, when the local object is gone.
    fx.fake.route("GET", "/api-n/{company}/domains/operations/{id}",
                  [q](const FakeRequest&, FakeState&) { return FakeResponse::json(q); });
    auto r = fx.run({"domains", "register", "example.org", "--no-input", "--contact-id", "5", "--quote-id", "q1",
                     "--confirmed-amount", "350 CZK"});
    EXPECT_EQ(r.err, "dorezuze: " + c.error + "\n");
  }
  EXPECT_EQ(registrations(), 0u);
}

// A registration can be answered and still have gone wrong. The operation is printed first and the
// error follows, so the caller gets both the data and a failure exit.
TEST_F(Registration, FailedOperationPrintsThenNeedsAttention) {
  fx.fake.withState([](FakeState& s) {
    // These fields shape the fake's answer to the registration. The refund of 350.00 equals what
    // was paid, which is what lets refund_amount appear below.
    s.domains.registration = json::Object{{"status", "registration_failed"},
                                          {"payment_state", "refund_pending"},
                                          {"refund_credits", json::Number("350.00")}};
  });
  auto args = confirmedRegister("350.00 CZK");
  args.push_back("--json");
  auto r = fx.run(args);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "dorezuze: domain operation q1 needs attention (status registration_failed, payment refund_pending); "
            "inspect domains operations info before retrying\n");
  json::Value out = json::parse(r.out);
  EXPECT_EQ(out.find("refund_amount")->asString(), "350.00 CZK");
  EXPECT_EQ(out.find("paid_amount")->asString(), "350.00 CZK");
  // Searches the raw text, so nested keys are covered as well as the top level.
  EXPECT_EQ(r.out.find("credits"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("provider_price"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("provider_currency"), std::string::npos) << r.out;
}

TEST_F(Registration, UnavailableDomain) {
  fx.fake.withState([](FakeState& s) {
    // Keyed by the name as typed, while the answer spells it taken.org; the error shows the
    // platform's spelling and its label.
    s.domains.checks["Taken.org"] = json::Object{
        {"domain", "taken.org"}, {"status", "taken"}, {"status_label", "Already registered"}, {"available", false}};
  });
  auto r = fx.run({"domains", "quote", "Taken.org", "--no-input", "--contact-id", "5"});
  EXPECT_EQ(r.err, "dorezuze: domain taken.org is not available for registration (Already registered)\n");
  // The availability check comes first, and a taken name ends the command before a quote is
  // requested.
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/7/domains/registration-quote").empty());
}

TEST_F(Registration, ContactChoice) {
  fx.fake.withState([](FakeState& s) {
    // The last argument marks Bob as not verified, which keeps contact 6 out of the menu below.
    s.domains.addContact(7, 6, "Bob", "bob@example.com", false);
    s.domains.addContact(7, 8, "Cy", "cy@example.com");
  });
  // Only verified contacts are offered.
  auto r = fx.run({"domains", "quote", "example.org"}, "2\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("Select the domain registrant contact:\n  [1] Ada Tester <ada@example.com> — ID 5\n  [2] Cy "
                       "Tester <cy@example.com> — ID 8\n"),
            std::string::npos)
      << r.err;
  // The answer "2" is a position in the menu and not an ID: Bob is skipped, so the second entry is
  // contact 8.
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/7/domains/registration-quote").at(0).body,
            R"({"domain":"example.org","period":1,"domain_address_id":8})");

  // Naming an unverified contact outright gives its own message, instead of treating the ID as
  // unknown.
  auto unverified = fx.run({"domains", "quote", "example.org", "--contact-id", "6"});
  EXPECT_EQ(unverified.err, "dorezuze: contact 6 requires verified email and phone; complete verification in Admin\n");

  // The shared fixture already has verified contacts, so the case without one needs its own.
  CommandFixture none;
  none.fake.withState([](FakeState& s) {
    s.addCompany(7, "Acme");
    s.domains.addContact(7, 6, "Bob", "bob@example.com", false);
  });
  EXPECT_EQ(none.run({"domains", "quote", "example.org"}).err,
            "dorezuze: no verified domain contacts; create a contact and verify its email and phone in Admin\n");
}

TEST_F(Registration, NoInputNamesTheCompanyFlag) {
  // A second company makes the choice ambiguous, and --no-input rules out asking.
  fx.fake.withState([](FakeState& s) { s.addCompany(8, "Beta"); });
  auto r = fx.run({"domains", "quote", "example.org", "--no-input", "--contact-id", "5"});
  EXPECT_EQ(r.err, "dorezuze: multiple companies available — use --company-id to specify one (available: 7 (Acme), 8 (Beta))\n");
  EXPECT_TRUE(domainRequests().empty());
  // Either company flag settles it; the later one wins.
  auto ok = fx.run(
      {"domains", "quote", "example.org", "--no-input", "--contact-id", "5", "--company-id", "8", "--company", "7"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

}  // namespace
}  // namespace dz::testing
