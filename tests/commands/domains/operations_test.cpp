// `domains operations list|info|resume`.
#include <gtest/gtest.h>

#include <algorithm>

#include "domain_fixture.hpp"
#include "support/fake_domains.hpp"

namespace dz::testing {
namespace {

// A paid registration that failed at the registrar and may be resumed.
json::Object resumable(json::Value id) {
  // Meets the conditions for a resume: a registration, paid, retry allowed and no correction
  // required. Tests change single fields to break one condition at a time. The ID is a JSON value
  // so that both numbers and text can be tried.
  return json::Object{{"id", std::move(id)},
                      {"status", "registration_failed"},
                      {"domain_name", "example.org"},
                      {"operation_type", "registration"},
                      {"payment_state", "paid"},
                      {"retry_allowed", true},
                      {"correction_required", false},
                      {"domain_address_id", 5},
                      {"period", 1},
                      {"paid_credits", json::Number("350.00")},
                      {"paid_amount", "350.00 CZK"},
                      {"quoted_amount", "350.00 CZK"},
                      {"quoted_currency", "CZK"}};
}

class Operations : public DomainCommand {
 protected:
  // Counts the resume requests since the fixture was made, so within a test the figure is a
  // running total over its commands.
  size_t resumes() const { return fx.fake.requests("POST", "/api-n/7/domains/operations/resume").size(); }
};

TEST_F(Operations, ListLimitsAndQueries) {
  // The two values just outside the accepted range; 100, its upper end, is accepted further down.
  for (const char* limit : {"0", "101"})
    EXPECT_EQ(fx.run({"domains", "operations", "list", "--limit", limit}).err,
              "dorezuze: --limit must be between 1 and 100\n");
  EXPECT_EQ(fx.run({"domains", "operations", "list", "--offset=-1"}).err, "dorezuze: --offset must be non-negative\n");
  EXPECT_EQ(fx.run({"domains", "operations", "list", "--company=-1"}).err, "dorezuze: company ID must be positive\n");
  EXPECT_TRUE(fx.fake.requests().empty());

  ASSERT_EQ(fx.run({"domains", "operations", "list", "--limit", "100"}).exitCode, 0);
  // Limit and offset are sent even when the user leaves them out, with 50 and 0 as the defaults,
  // while filters appear only when given. The parameters are in alphabetical order, which makes
  // exact comparison possible.
  EXPECT_EQ(fx.fake.lastRequest().rawQuery, "limit=100&offset=0");
  ASSERT_EQ(fx.run({"domain", "operation", "list", "--status", "failed"}).exitCode, 0);
  EXPECT_EQ(fx.fake.lastRequest().rawQuery, "limit=50&offset=0&status=failed");
  ASSERT_EQ(
      fx.run({"domains", "operations", "list", "--domain", "a.cz", "--type", "renewal", "--offset", "3"}).exitCode, 0);
  EXPECT_EQ(fx.fake.lastRequest().rawQuery, "domain=a.cz&limit=50&offset=3&type=renewal");
}

TEST_F(Operations, ListPagesPerCompany) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Beta");
    // One operation has a numeric ID and the other a text one, since the platform may send either.
    // The second also lacks the retry and correction flags and has an empty payment state.
    s.domains.addOperation(7, resumable(4711));
    s.domains.addOperation(7, json::Object{{"id", "t-1"},
                                           {"status", "completed"},
                                           {"domain_name", "b.cz"},
                                           {"operation_type", "transfer"},
                                           {"payment_state", ""},
                                           {"paid_credits", json::Number("12.50")}});
  });
  auto r = fx.run({"domains", "operations", "list", "--limit", "10"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The limit holds for each company separately: both requests carry the full 10 instead of
  // sharing it, and both start at offset 0.
  for (const char* path : {"/api-n/7/domains/operations", "/api-n/8/domains/operations"}) {
    auto sent = fx.fake.requests("GET", path);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rawQuery, "limit=10&offset=0");
  }
  // Column widths are worked out per company, so the empty table of company 8 shrinks to its
  // headings. The absent flags of t-1 print as false and its empty payment state as "-".
  EXPECT_EQ(r.out,
            "Company 7: 2 of 2 operations (offset 0, limit 10)\n"
            "ID    DOMAIN       TYPE          STATUS               PAYMENT  RETRY  CORRECTION\n"
            "t-1   b.cz         transfer      completed            -        false  false\n"
            "4711  example.org  registration  registration_failed  paid     true   false\n"
            "Company 8: 0 of 0 operations (offset 0, limit 10)\n"
            "ID  DOMAIN  TYPE  STATUS  PAYMENT  RETRY  CORRECTION\n");

  auto js = fx.run({"domains", "operations", "list", "--company", "7", "--json"});
  ASSERT_EQ(js.exitCode, 0) << js.err;
  json::Value pages = json::parse(js.out);
  // The JSON form is an array of pages even when one company is asked for. As in the domain list,
  // a company given by number has no name to show.
  ASSERT_EQ(pages.asArray().size(), 1u);
  const json::Value& page = pages.asArray()[0];
  EXPECT_EQ(page.find("company_id")->asNumber().text(), "7");
  EXPECT_FALSE(page.find("company_name"));
  EXPECT_EQ(page.find("total")->asNumber().text(), "2");
  // This run passes no --limit, so the page reports the default.
  EXPECT_EQ(page.find("limit")->asNumber().text(), "50");
  const auto& items = page.find("items")->asArray();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].find("id")->asString(), "4711");  // a number on the wire, text here
  // Searches the whole text, so a credits field would be noticed at any depth, whatever its full
  // name.
  EXPECT_EQ(js.out.find("credits"), std::string::npos);

  // Company 7 has operations to show, yet stdout stays empty, because printing waits until the
  // last company has answered.
  fx.fake.fail("GET", "/api-n/8/domains/operations", 503, "down");
  auto failed = fx.run({"domains", "operations", "list"});
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "dorezuze: list domain operations for company 8: api: /api-n/8/domains/operations returned 503: down\n");
}

TEST_F(Operations, Info) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Beta");
    // This operation exists in company 8 under an ID with a slash, so the refusal below comes from
    // the check of the ID and not from a failed lookup.
    json::Object refunded = resumable("r/1");
    refunded.set("payment_state", "refunded");
    refunded.set("refund_credits", json::Number("350"));
    refunded.set("error_code", "E1");
    s.domains.addOperation(8, refunded);
    // Has the two optional fields that add lines to the text form.
    json::Object zoned = resumable(77);
    zoned.set("zone_id", 3);
    zoned.set("dnssec_warning", "keys pending");
    s.domains.addOperation(8, zoned);
  });
  auto r = fx.run({"domains", "operations", "info", "r/1", "--company", "8"});
  EXPECT_EQ(r.err, "dorezuze: invalid operation ID\n");

  auto plain = fx.run({"domains", "operations", "info", "77"});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // Unknown values keep their line with a "-", but the zone and DNSSEC lines are printed only when
  // there is something to say: 20 lines here, 18 for an operation without them.
  EXPECT_EQ(plain.out,
            "Company:              8\n"
            "Operation:            77\n"
            "Domain:               example.org\n"
            "Type:                 registration\n"
            "Status:               registration_failed\n"
            "Payment:              paid\n"
            "Retry allowed:        true\n"
            "Correction required:  false\n"
            "Error code:           -\n"
            "Failure reason:       -\n"
            "Quoted amount:        350.00 CZK\n"
            "Currency:             CZK\n"
            "Paid amount:          350.00 CZK\n"
            "Refund amount:        -\n"
            "Quote expires:        -\n"
            "Provider status:      -\n"
            "Contact ID:           5\n"
            "Period (years):       1\n"
            "Zone ID:              3\n"
            "DNSSEC warning:       keys pending\n");

  auto js = fx.run({"domains", "operations", "info", "77", "--json"});
  json::Value op = json::parse(js.out);
  // The search went through the company listing, so this time the name is known and included.
  EXPECT_EQ(op.find("company_name")->asString(), "Beta");
  EXPECT_EQ(op.find("id")->asString(), "77");
  // The JSON form leaves out an absent amount where the text form prints "-".
  EXPECT_TRUE(op.find("refund_amount") == nullptr);
}

TEST_F(Operations, InfoLinesAndSearchFailures) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(8, "Beta");
    json::Object refunded = resumable("r1");
    refunded.set("payment_state", "refunded");
    refunded.set("refund_credits", json::Number("350"));
    s.domains.addOperation(8, refunded);
  });
  auto r = fx.run({"domains", "operations", "info", "r1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // This operation has neither a zone nor a DNSSEC warning, so only the 18 fixed lines remain.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 18);
  // The record holds refund_credits of 350 and no refund amount text; the line still shows an
  // amount with two decimals and the currency.
  EXPECT_NE(r.out.find("Refund amount:        350.00 CZK\n"), std::string::npos) << r.out;

  // The fault is used up by the first run. The same command then gets a 404 from both companies
  // and ends with the "not found" message, so the two errors can be told apart.
  fx.fake.fail("GET", "/api-n/7/domains/operations/x9", 502, "boom");
  EXPECT_EQ(fx.run({"domains", "operations", "info", "x9"}).err,
            "dorezuze: get operation in company 7: api: /api-n/7/domains/operations/x9 returned 502: boom\n");
  EXPECT_EQ(fx.run({"domains", "operations", "info", "x9"}).err,
            "dorezuze: domain operation \"x9\" not found in the selected companies\n");
  // With a company given there is no search and the platform's own 404 comes through, without the
  // "get operation in company" prefix.
  EXPECT_EQ(fx.run({"domains", "operations", "info", "x9", "--company", "8"}).err,
            "dorezuze: api: /api-n/8/domains/operations/x9 returned 404: {\"error\":\"not found\"}\n");
}

TEST_F(Operations, ResumeEligibility) {
  // Each operation differs from an eligible one in a single field, so its error can only come from
  // that field.
  fx.fake.withState([](FakeState& s) {
    json::Object transfer = resumable("t1");
    transfer.set("operation_type", "transfer");
    s.domains.addOperation(7, transfer);
    json::Object refunded = resumable("r1");
    refunded.set("payment_state", "refunded");
    s.domains.addOperation(7, refunded);
    json::Object correction = resumable("c1");
    correction.set("correction_required", true);
    s.domains.addOperation(7, correction);
  });
  const std::string notEligible =
      "operation is not eligible for retry; inspect domains operations info and resolve any correction first";
  struct Case {
    const char* id;
    // The type has a message of its own, while a refunded payment and a needed correction share
    // the general one. The last case fails on the form of the ID.
    std::string error;
  } cases[] = {{"t1", "this command currently resumes registration operations only"},
               {"r1", notEligible},
               {"c1", notEligible},
               {"../x", "invalid operation ID"}};
  for (const auto& c : cases)
    EXPECT_EQ(fx.run({"domains", "operations", "resume", c.id, "--no-input"}).err, "dorezuze: " + c.error + "\n");
  // The refusals come before the resume request, so nothing was changed on the platform.
  EXPECT_EQ(resumes(), 0u);
}

TEST_F(Operations, ResumeAsksOnceAndSendsOnce) {
  fx.fake.withState([](FakeState& s) {
    s.domains.addOperation(7, resumable("p1"));
    // Sets the fields that the fake reports for a resumed operation.
    s.domains.resumed = json::Object{{"status", "completed"}};
  });
  // An empty line takes the default, which is no, as the capital N in the prompt says. Declining
  // counts as a failure with exit code 1.
  auto declined = fx.run({"domains", "operations", "resume", "p1"}, "\n");
  EXPECT_EQ(declined.exitCode, 1);
  // The details and the question go to stderr, which leaves stdout free for the result.
  EXPECT_NE(declined.err.find("Operation:            p1\n"), std::string::npos);
  EXPECT_NE(declined.err.find("Resume this paid registration without a new wallet charge? [y/N]: dorezuze: resume "
                              "cancelled\n"),
            std::string::npos)
      << declined.err;
  EXPECT_EQ(resumes(), 0u);

  // Here stdout must parse as JSON although the question was asked, so a prompt written there
  // would break the test.
  auto accepted = fx.run({"domains", "operations", "resume", "p1", "--json"}, "yes\n");
  ASSERT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_EQ(resumes(), 1u);
  // The body names the operation only; the company is in the path.
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/7/domains/operations/resume")[0].body, R"({"operation_id":"p1"})");
  EXPECT_EQ(json::parse(accepted.out).find("status")->asString(), "completed");

  // Not even a 500 hides where to look.
  fx.fake.fail("POST", "/api-n/7/domains/operations/resume", 500, "oops", -1);
  fx.fake.withState([](FakeState& s) { s.domains.addOperation(7, resumable("p2")); });
  auto failed = fx.run({"domains", "operations", "resume", "p2", "--no-input"});
  // After a 500 it is unknown whether the platform acted, so the message gives the exact command,
  // with operation and company filled in, that shows the state before another try.
  EXPECT_EQ(failed.err,
            "dorezuze: resume request failed; inspect domains operations info p2 --company 7 before retrying: api: "
            "/api-n/7/domains/operations/resume returned 500: oops\n");
  // One request from the accepted run and one from this one: a failed resume is not repeated by
  // the command itself.
  EXPECT_EQ(resumes(), 2u);
}

TEST_F(Operations, ResumedOperationNeedingCorrectionFails) {
  fx.fake.withState([](FakeState& s) {
    s.domains.addOperation(7, resumable("p1"));
    // The request succeeds, but the operation that comes back still needs the user to act.
    s.domains.resumed = json::Object{{"correction_required", true}, {"status", "pending"}};
  });
  auto r = fx.run({"domains", "operations", "resume", "p1", "--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  // The updated operation is printed on stdout first, and then the run ends with exit code 1 and
  // an error on stderr. A script that looks only at the exit code therefore does not take the
  // accepted request for a finished registration.
  EXPECT_NE(r.out.find("Correction required:  true\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "dorezuze: domain operation p1 needs attention (status pending, payment paid); inspect domains operations "
            "info before retrying\n");
}

}  // namespace
}  // namespace dz::testing
