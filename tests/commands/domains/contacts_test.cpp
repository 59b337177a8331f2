// `domains contacts list|info`.
#include <gtest/gtest.h>

#include "domain_fixture.hpp"

namespace dz::testing {
namespace {

// Adds a second company with its own contact, so a command without --company has two companies to
// go through. Contact 9 is unverified, unlike contact 5, and its company name holds an ampersand
// to show how the JSON output escapes it.
class Contacts : public DomainCommand {
 protected:
  Contacts() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(8, "Beta");
      s.domains.addContact(8, 9, "Bob", "bob@example.com", false).set("company_name", "Bob & Co");
    });
  }
};

TEST_F(Contacts, List) {
  auto r = fx.run({"domains", "contacts", "list"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "COMPANY  ID  NAME        EMAIL            EMAIL VERIFIED  PHONE VERIFIED  PROVIDER VERIFICATION\n"
            "7        5   Ada Tester  ada@example.com  true            true            verified\n"
            "8        9   Bob Tester  bob@example.com  false           false           verified\n");

  auto js = fx.run({"domain", "contact", "list", "--company", "8", "--json"});
  ASSERT_EQ(js.exitCode, 0) << js.err;
  EXPECT_EQ(js.out,
            R"([{"company_id":8,"id":9,"owner_id":8,"first_name":"Bob","last_name":"Tester",)"
            R"("company_name":"Bob \u0026 Co","phone_number":"+420123456789","phone_number_validated":false,)"
            R"("email":"bob@example.com","email_validated":false,"country":"CZ","street":"Main","house_number":"1",)"
            R"("city":"Brno","zip":"60200","openprovider_contact_id":"OP-9","provider_verification_status":"verified",)"
            R"("created":null}])"
            "\n");

  // Company 7 still answers, but its rows are not printed: output starts only after the last
  // company has been read, so a failure leaves stdout empty.
  fx.fake.fail("GET", "/api-n/8/domain-addresses", 502, "boom");
  auto failed = fx.run({"domains", "contacts", "list"});
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "dorezuze: api: /api-n/8/domain-addresses returned 502: boom\n");
}

TEST_F(Contacts, Info) {
  auto r = fx.run({"domains", "contacts", "info", "9"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/7/domain-addresses/9").size(), 1u);  // 404, skipped
  EXPECT_EQ(r.out,
            "Company:                8\n"
            "Contact ID:             9\n"
            "Name:                   Bob Tester\n"
            "Company name:           Bob & Co\n"
            "Email:                  bob@example.com\n"
            "Email verified:         false\n"
            "Phone:                  +420123456789\n"
            "Phone verified:         false\n"
            "Street:                 Main 1\n"
            "City:                   Brno\n"
            "ZIP:                    60200\n"
            "Country:                CZ\n"
            "Provider verification:  verified\n");

  // Contact 5 belongs to company 7, the first one asked. The prefix check pins company_id as the
  // leading field.
  auto js = fx.run({"domains", "contacts", "info", "5", "--json"});
  EXPECT_EQ(js.out.rfind(R"({"company_id":7,"id":5,"owner_id":7,)", 0), 0u) << js.out;
  EXPECT_EQ(js.out.back(), '\n');

  // With a company given there is no search, so its 404 is reported as it came. Without one, a 404
  // means "try the next company" and only the end of the list gives the "not found" message.
  EXPECT_EQ(fx.run({"domains", "contacts", "info", "9", "--company", "7"}).err,
            "dorezuze: api: /api-n/7/domain-addresses/9 returned 404: {\"error\":\"not found\"}\n");
  EXPECT_EQ(fx.run({"domains", "contacts", "info", "44"}).err,
            "dorezuze: contact 44 not found in the selected companies\n");
  // Company 8 does hold contact 9, but only a 404 lets the search go on; a 502 from company 7 ends
  // it.
  fx.fake.fail("GET", "/api-n/7/domain-addresses/9", 502, "boom");
  EXPECT_EQ(fx.run({"domains", "contacts", "info", "9"}).err,
            "dorezuze: api: /api-n/7/domain-addresses/9 returned 502: boom\n");
}

TEST_F(Contacts, InfoNeedsAPositiveInteger) {
  // The run of twenty nines does not fit in 64 bits and must be refused, not wrapped or clamped.
  // "+3" is refused too, although many number parsers accept a leading plus.
  for (const char* id : {"0", "abc", "1.5", "99999999999999999999", "+3"})
    EXPECT_EQ(fx.run({"domains", "contacts", "info", id}).err, "dorezuze: contact ID must be a positive integer\n")
        << id;
  // The "--" ends the flags, so -3 reaches the ID check as an argument instead of being read as an
  // unknown flag.
  EXPECT_EQ(fx.run({"domains", "contacts", "info", "--", "-3"}).err,
            "dorezuze: contact ID must be a positive integer\n");
  // The ID is checked before anything is sent, even the company listing.
  EXPECT_TRUE(fx.fake.requests().empty());
}

}  // namespace
}  // namespace dz::testing
