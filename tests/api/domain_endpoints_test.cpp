// Domain endpoints and records against the fake platform.
#include <gtest/gtest.h>

#include "api/domain_operations.hpp"
#include "api/domains.hpp"
#include "base/json_decode.hpp"
#include "support/fake_platform.hpp"

namespace dz::api {
namespace {

using testing::FakePlatform;
using testing::FakeState;

class DomainEndpoints : public ::testing::Test {
 protected:
  FakePlatform fake;
  Client client{fake.baseURL(), "tok"};
};

TEST(DomainRecords, OperationIDsAreTextWhateverTheyCameAs) {
  auto op = json::decodeAs<DomainOperation>(R"({"id": 4711, "status": "quoted"})");
  EXPECT_EQ(op.ID.text, "4711");
  EXPECT_EQ(json::write(*toJSON(op).find("id")), "\"4711\"");

  EXPECT_EQ(json::decodeAs<DomainOperation>(R"({"id": "op-7"})").ID.text, "op-7");
  EXPECT_EQ(json::decodeAs<DomainOperation>(R"({"id": 1.50e3})").ID.text, "1.50e3");
  EXPECT_EQ(json::decodeAs<DomainOperation>(R"({"id": null})").ID.text, "");
  EXPECT_THROW(json::decodeAs<DomainOperation>(R"({"id": {"n": 1}})"), json::DecodeError);
  EXPECT_THROW(json::decodeAs<DomainOperation>(R"({"id": true})"), json::DecodeError);
  EXPECT_THROW(json::decodeAs<DomainResource>(R"({"domain_id": [1]})"), json::DecodeError);

  auto resource = json::decodeAs<DomainResource>(R"({"domain": "a.cz", "domain_id": 12})");
  ASSERT_TRUE(resource.DomainID);
  EXPECT_EQ(resource.DomainID->text, "12");
  EXPECT_FALSE(json::decodeAs<DomainResource>(R"({"domain_id": null})").DomainID);
}

TEST(DomainRecords, DecimalsKeepTheirTextAndRawFieldsPassThrough) {
  const char* text = R"({"id": "1", "quoted_credits": 350.00, "paid_credits": "12.50", "refund_credits": 0.0,
    "provider_detail": {"raw": [1.10, "x"], "deep": {"n": 1e2}}, "result": null,
    "dnssec_keys": [{"flags": 257}], "provider_price": 9.990})";
  auto op = json::decodeAs<DomainOperation>(text);
  ASSERT_TRUE(op.QuotedCredits);
  EXPECT_EQ(op.QuotedCredits->text, "350.00");
  ASSERT_TRUE(op.PaidCredits);
  EXPECT_EQ(op.PaidCredits->text, "12.50");  // a quoted decimal is still a decimal
  EXPECT_EQ(op.RefundCredits.text, "0.0");

  json::Object out = toJSON(op);
  EXPECT_EQ(json::write(*out.find("quoted_credits")), "350.00");
  EXPECT_EQ(json::write(*out.find("paid_credits")), "12.50");
  EXPECT_EQ(json::write(*out.find("refund_credits")), "0.0");
  EXPECT_EQ(json::write(*out.find("provider_price")), "9.990");
  EXPECT_EQ(json::write(*out.find("provider_detail")), R"({"raw":[1.10,"x"],"deep":{"n":1e2}})");
  EXPECT_EQ(json::write(*out.find("dnssec_keys")), R"([{"flags":257}])");
  EXPECT_TRUE(out.find("result")->isNull());
  EXPECT_TRUE(out.find("quoted_amount")->isNull());

  // An empty refund is left out; a quoted text that is no number fails.
  EXPECT_FALSE(toJSON(json::decodeAs<DomainOperation>("{}")).contains("refund_credits"));
  EXPECT_THROW(json::decodeAs<DomainOperation>(R"({"quoted_credits": "lots"})"), json::DecodeError);
  EXPECT_THROW(json::decodeAs<DomainOperation>(R"({"quoted_credits": true})"), json::DecodeError);
}

TEST_F(DomainEndpoints, PathsBodiesAndNullLists) {
  fake.withState([](FakeState& s) {
    s.domains.inventory[7] = json::parse(R"([{"domain": "a.cz", "zone_id": 3, "has_zone": true}])").asArray();
    s.domains.registered[7].push_back(json::parse(R"({"id": "a/b", "domain_name": "a.cz"})"));
    s.domains.addContact(7, 5, "Ada", "ada@example.com");
  });
  auto list = ListDomains(client, 7);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ZoneID, 3);

  // Identifiers go into the path as one segment.
  EXPECT_EQ(GetRegisteredDomain(client, 7, "a/b").DomainName, "a.cz");
  EXPECT_EQ(fake.lastRequest().path, "/api-n/7/domains/registered/a%2Fb");
  EXPECT_THROW(GetDomainOperation(client, 7, "../x y"), APIError);
  EXPECT_EQ(fake.lastRequest().path, "/api-n/7/domains/operations/..%2Fx%20y");

  EXPECT_EQ(GetDomainContact(client, 7, 5).Email, "ada@example.com");
  EXPECT_EQ(fake.lastRequest().path, "/api-n/7/domain-addresses/5");

  CheckDomain(client, 7, "Example.ORG");
  EXPECT_EQ(fake.lastRequest().body, R"({"domain":"Example.ORG"})");
  EXPECT_EQ(fake.lastRequest().header("Content-Type"), "application/json");

  EXPECT_THROW(ResumeDomainOperation(client, 7, "a/b"), APIError);
  EXPECT_EQ(fake.lastRequest().path, "/api-n/7/domains/operations/resume");
  EXPECT_EQ(fake.lastRequest().body, R"({"operation_id":"a/b"})");
}

TEST_F(DomainEndpoints, NullAnswersGiveEmptyLists) {
  for (const char* path : {"/api-n/{company}/domains", "/api-n/{company}/domain-addresses"})
    fake.route("GET", path,
               [](const testing::FakeRequest&, FakeState&) { return testing::FakeResponse::json(nullptr); });
  fake.route("GET", "/api-n/{company}/domains/operations", [](const testing::FakeRequest&, FakeState&) {
    return testing::FakeResponse::json(json::parse(R"({"items": null, "total": 0, "limit": 50, "offset": 0})"));
  });
  EXPECT_TRUE(ListDomains(client, 1).empty());
  EXPECT_TRUE(ListDomainContacts(client, 1).empty());
  EXPECT_TRUE(ListDomainOperations(client, 1, {}).Items.empty());
}

TEST_F(DomainEndpoints, OperationListQueries) {
  struct Case {
    DomainOperationListOptions opts;
    std::string query;
  } cases[] = {
      {{}, "offset=0"},
      {{.Domain = "", .Type = "", .Status = "failed", .Limit = 50, .Offset = 10}, "limit=50&offset=10&status=failed"},
      {{.Domain = "a b.cz", .Type = "registration", .Status = "", .Limit = 5, .Offset = 0},
       "domain=a+b.cz&limit=5&offset=0&type=registration"},
  };
  for (const auto& c : cases) {
    ListDomainOperations(client, 3, c.opts);
    auto r = fake.lastRequest();
    EXPECT_EQ(r.path, "/api-n/3/domains/operations");
    EXPECT_EQ(r.rawQuery, c.query);
  }
}

TEST_F(DomainEndpoints, QuoteSendsOnlyWhatAQuoteNeeds) {
  DomainRegistrationRequest req{"example.org", 2, 5, "stale-quote", Decimal{"350.00"}};
  auto quote = QuoteDomainRegistration(client, 7, req);
  EXPECT_EQ(quote.Status, "quoted");
  EXPECT_EQ(fake.lastRequest().body, R"({"domain":"example.org","period":2,"domain_address_id":5})");
}

TEST_F(DomainEndpoints, RegisterRefusesWithoutQuoteAndConfirmation) {
  DomainRegistrationRequest noQuote{"example.org", 1, 5, "", Decimal{"350.00"}};
  DomainRegistrationRequest noCredits{"example.org", 1, 5, "q1", std::nullopt};
  for (const auto& req : {noQuote, noCredits}) {
    try {
      RegisterDomain(client, 7, req);
      ADD_FAILURE() << "expected a refusal";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "registration requires a quote ID and explicit payment confirmation");
    }
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DomainEndpoints, RegisterSendsTheWholeRequestOnceOnItsOwnConnection) {
  auto quote = QuoteDomainRegistration(client, 7, {"example.org", 1, 5, "", std::nullopt});
  fake.fail("POST", "/api-n/7/domains/register", 502, "bad gateway");
  EXPECT_THROW(RegisterDomain(client, 7, {"example.org", 1, 5, quote.ID.text, Decimal{"350.00"}}), APIError);
  auto sent = fake.requests("POST", "/api-n/7/domains/register");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"domain":"example.org","period":1,"domain_address_id":5,"quote_id":")" + quote.ID.text +
                              R"(","confirmed_credits":350.00})");
  auto quoteReq = fake.requests("POST", "/api-n/7/domains/registration-quote");
  ASSERT_EQ(quoteReq.size(), 1u);
  EXPECT_NE(sent[0].remotePort, quoteReq[0].remotePort);

  // A confirmation that is no number never leaves the program.
  fake.clearRequests();
  EXPECT_THROW(RegisterDomain(client, 7, {"example.org", 1, 5, "q", Decimal{"350,00"}}), Error);
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace dz::api
