// `domains list`, `domains info` and `domains check`.
#include <gtest/gtest.h>

#include "domain_fixture.hpp"

namespace dz::testing {
namespace {

class Inventory : public DomainCommand {
 protected:
  // Together with company 7 from the base fixture this gives three companies, of which only the
  // last has a registered domain, so a search for it must get past two 404s. The record also holds
  // renewal_credits, which the info output must leave out.
  void seedThreeCompanies() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(8, "Beta");
      s.addCompany(9, "Gamma");
      s.domains.registered[9].push_back(json::parse(R"({"id": 31, "domain_name": "found.cz", "owner": "x",
        "status": "active", "expires_at": "2030-01-01", "domain_address_id": 5, "dnssec_enabled": true,
        "dnssec_status": "", "name_servers": ["ns1.example", "ns2.example"], "renewal_credits": 10})"));
    });
  }
};

TEST_F(Inventory, ListOneCompany) {
  fx.fake.withState([](FakeState& s) {
    // The first row has its fields filled in; the second has a null zone, an empty status and no
    // domain ID, registration flag or expiry at all.
    s.domains.inventory[12] = json::parse(R"([
      {"domain": "a.cz", "zone_id": 3, "domain_id": 41, "has_zone": true, "is_registered": true, "status": "active",
       "expires_at": "2030-01-01", "registration_error": false,
       "registered_domain": {"id": 41, "renewal_credits": 12.50, "price": 12.50}},
      {"domain": "zone-only.example", "zone_id": null, "status": "", "registration_error": true}])")
                                  .asArray();
  });
  auto r = fx.run({"domains", "list", "--company", "12"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Null, empty and absent values appear as "-", while an absent flag counts as false.
  EXPECT_EQ(r.out,
            "COMPANY  DOMAIN             DOMAIN ID  ZONE ID  REGISTERED  STATUS  EXPIRES     REGISTRATION ERROR\n"
            "12       a.cz               41         3        true        active  2030-01-01  false\n"
            "12       zone-only.example  -          -        false       -       -           true\n");
  // The company number is used as given: no listing is fetched to check it, and 12 is not even
  // among the seeded companies.
  EXPECT_TRUE(domainRequests().size() == 1 && fx.fake.requests("GET", "/api-n/companies").empty());

  auto js = fx.run({"domains", "list", "--company-id", "12", "--json"});
  ASSERT_EQ(js.exitCode, 0) << js.err;
  json::Value rows = json::parse(js.out);
  ASSERT_EQ(rows.asArray().size(), 2u);
  const json::Value& first = rows.asArray()[0];
  EXPECT_EQ(first.find("company_id")->asNumber().text(), "12");
  // A name is known only from the company listing, which this run skips, so the field is left out
  // rather than sent empty.
  EXPECT_FALSE(first.find("company_name"));
  // The platform sent the number 41; the output turns domain IDs into text.
  EXPECT_EQ(first.find("domain_id")->asString(), "41");
  // renewal_credits is removed from the nested object as well, and 12.50 keeps its last zero,
  // which a trip through a floating-point value would lose.
  EXPECT_EQ(json::write(*first.find("registered_domain")), R"({"id":41,"price":12.50})");
}

TEST_F(Inventory, ListAcrossCompaniesStopsAtTheFirstFailure) {
  seedThreeCompanies();
  // Company 8 gets no inventory, so it adds no row and the two results come from the companies on
  // either side of it, in listing order.
  fx.fake.withState([](FakeState& s) {
    s.domains.inventory[7] = json::parse(R"([{"domain": "a.cz"}])").asArray();
    s.domains.inventory[9] = json::parse(R"([{"domain": "c.cz"}])").asArray();
  });
  auto all = fx.run({"domains", "list", "--json"});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  json::Value rows = json::parse(all.out);
  ASSERT_EQ(rows.asArray().size(), 2u);
  EXPECT_EQ(rows.asArray()[0].find("company_name")->asString(), "Acme");
  EXPECT_EQ(rows.asArray()[1].find("company_name")->asString(), "Gamma");

  // The failure hits the middle company. The row already read for company 7 is dropped, and the
  // error says which company could not be listed.
  fx.fake.fail("GET", "/api-n/8/domains", 502, "boom");
  auto r = fx.run({"domains", "list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "dorezuze: list domains for company 8: api: /api-n/8/domains returned 502: boom\n");
}

TEST_F(Inventory, InfoSearchesCompaniesInOrder) {
  seedThreeCompanies();
  auto r = fx.run({"domains", "info", "31"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Company:         9\n"
            "Domain ID:       31\n"
            "Domain:          found.cz\n"
            "Status:          active\n"
            "Expires:         2030-01-01\n"
            "Contact ID:      5\n"
            "Nameservers:     ns1.example, ns2.example\n"
            "DNSSEC enabled:  true\n"
            "DNSSEC status:   -\n");
  // Both earlier companies were asked once and answered 404 before company 9 was reached.
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/7/domains/registered/31").size(), 1u);
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/8/domains/registered/31").size(), 1u);

  auto js = fx.run({"domains", "info", "31", "--json"});
  // The keys are in alphabetical order. The empty DNSSEC status stays an empty string here, while
  // the text form shows "-"; dnssec_keys, absent from the record, becomes null; the ID 31 becomes
  // text.
  EXPECT_EQ(
      js.out,
      R"({"company_id":9,"dnssec_enabled":true,"dnssec_keys":null,"dnssec_status":"","domain_address_id":5,)"
      R"("domain_name":"found.cz","expires_at":"2030-01-01","id":"31","name_servers":["ns1.example","ns2.example"],)"
      R"("owner":"x","status":"active"})"
      "\n");

  // A given company's 404 comes back as it is; so does any other failure.
  auto given = fx.run({"domains", "info", "31", "--company", "7"});
  EXPECT_EQ(given.err, "dorezuze: api: /api-n/7/domains/registered/31 returned 404: {\"error\":\"not found\"}\n");
  // Company 9 holds the domain, but the search stops at company 8, because an error other than 404
  // leaves open whether the domain is there.
  fx.fake.fail("GET", "/api-n/8/domains/registered/31", 502, "boom");
  EXPECT_EQ(fx.run({"domains", "info", "31"}).err,
            "dorezuze: api: /api-n/8/domains/registered/31 returned 502: boom\n");

  // IDs need not be numbers, so "nope" is looked up in the companies and ends as not found instead
  // of being refused up front.
  EXPECT_EQ(fx.run({"domains", "info", "nope"}).err,
            "dorezuze: registered domain \"nope\" not found in the selected companies\n");
}

TEST_F(Inventory, InfoRefusesPathLikeIDs) {
  // The ID becomes a segment of the request path, where a slash or ".." could lead to another
  // resource, so such values are refused before any request goes out.
  for (const char* id : {"../x", "a/b", "..", " "})
    EXPECT_EQ(fx.run({"domains", "info", id}).err, "dorezuze: invalid domain ID\n") << id;
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Inventory, Check) {
  // No company is named, but the user has just one, so it is taken without asking. The name is
  // lowercased, as the answer shows.
  auto r = fx.run({"domains", "check", "Example.org"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "Company:           7\n"
            "Domain:            example.org\n"
            "Available:         true\n"
            "Status:            Available\n"
            "Indicative price:  350.00\n"
            "Currency:          CZK\n");

  auto js = fx.run({"domains", "check", "example.org", "--json"});
  // The price keeps both decimals, and the renewal price and raw status appear only in the JSON
  // form.
  EXPECT_EQ(js.out, R"({"available":true,"company_id":7,"currency":"CZK","domain":"example.org","price":350.00,)"
                    R"("renew_price":400.00,"status":"free","status_class":"success","status_label":"Available"})"
                    "\n");

  // A taken name is an answer, not an error.
  fx.fake.withState([](FakeState& s) {
    // This answer has no price or currency, which the text form shows as "-".
    s.domains.checks["taken.org"] =
        json::Object{{"domain", "taken.org"}, {"status_label", "Registered"}, {"available", false}};
  });
  auto taken = fx.run({"domains", "check", "taken.org"});
  EXPECT_EQ(taken.exitCode, 0);
  EXPECT_EQ(taken.out,
            "Company:           7\nDomain:            taken.org\nAvailable:         false\nStatus:            "
            "Registered\nIndicative price:  -\nCurrency:          -\n");
}

TEST_F(Inventory, CheckRefusals) {
  // Each of these inputs can be judged without the platform, so the request log must still be
  // empty after the loop.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"domains", "check", "https://example.org/path"}, "enter a domain name without a scheme or path"},
      {{"domains", "check", "example .org"}, "enter a domain name without a scheme or path"},
      {{"domains", "check", "example.org", "--company=-4"}, "company ID must be positive"},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.run(c.args).err, "dorezuze: " + c.error + "\n");
  EXPECT_TRUE(fx.fake.requests().empty());

  // A check runs in one company, unlike a list or a search, so a second company makes the choice
  // ambiguous. As --no-input rules out a prompt, the command fails and names the candidates.
  fx.fake.withState([](FakeState& s) { s.addCompany(8, "Beta"); });
  EXPECT_EQ(fx.run({"domains", "check", "example.org", "--no-input"}).err,
            "dorezuze: multiple companies available — use --company-id to specify one (available: 7 (Acme), 8 (Beta))\n");
  // The company flag that comes last wins.
  ASSERT_EQ(fx.run({"domain", "check", "example.org", "--company", "7", "--company-id", "8"}).exitCode, 0);
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/8/domains/check").size(), 1u);
  // The same two flags in the other order choose the other company, so position decides and not
  // which spelling is used.
  ASSERT_EQ(fx.run({"domain", "check", "example.org", "--company-id", "8", "--company", "7"}).exitCode, 0);
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/7/domains/check").size(), 1u);
}

}  // namespace
}  // namespace dz::testing
