/*
 * Answers the domain endpoints from JSON records held per company in the fake's state. A quote
 * request puts an operation at the front of the company's list; registering and resuming find it
 * by id and change it in place, so a later listing or lookup shows the result. Overrides seeded by
 * a test are laid on last and win over whatever the handler set. A company without seeded data is
 * treated as having empty lists.
 */
#include "support/fake_domains.hpp"

#include <chrono>

#include "base/json_decode.hpp"
#include "base/strings.hpp"
#include "base/timestamp.hpp"
#include "support/fake_platform.hpp"

namespace dz::testing {

namespace {

// The record's "id" as text, whether it was seeded as a string or a number.
std::string idText(const json::Value& record) {
  const json::Value* id = record.find("id");
  if (!id) return "";
  if (id->isString()) return id->asString();
  if (id->isNumber()) return id->asNumber().text();
  return "";
}

// The first match wins and entries that are not objects are skipped. The result points into the
// array, so use it before records are added or removed.
json::Object* findByID(json::Array& records, const std::string& id) {
  for (auto& r : records)
    if (r.isObject() && idText(r) == id) return &r.asObject();
  return nullptr;
}

// A missing member and one of another type both read as "", so callers cannot tell either from an
// empty string.
std::string stringField(const json::Value& v, std::string_view key) {
  const json::Value* f = v.find(key);
  return f && f->isString() ? f->asString() : std::string();
}

// Works on top-level members only: a nested object in `changes` replaces the target's whole member
// and is not merged into it.
void overlay(json::Object& target, const json::Object& changes) {
  for (const auto& m : changes) target.set(m.key, m.value);
}

// A body that does not parse becomes a default value here, so the exception does not leave the
// handler.
json::Value bodyOf(const FakeRequest& r) {
  try {
    return r.req.json();
  } catch (const std::exception&) {
    return json::Value();
  }
}

FakeResponse notFound() { return FakeResponse::error(404, "not found"); }

}  // namespace

std::string fakeTimeFromNow(int64_t seconds) {
  // Reads the real system clock, so the result has no relation to FakeClock, which starts from a
  // fixed date. The cast gives the time point nanosecond ticks whatever the platform's clock uses.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return Timestamp::FromSysTime(now + std::chrono::seconds(seconds)).Format();
}

// Prices are built from text and not from doubles, so 350.00 does not pass through binary floating
// point. A registration must later confirm exactly the quoted_credits value set here.
json::Object fakeQuote(const std::string& id, const std::string& domain, int64_t contactID) {
  return json::Object{
      {"id", id},
      {"status", "quoted"},
      {"domain_name", domain},
      {"owner", "company"},
      {"operation_type", "registration"},
      {"payment_state", "unpaid"},
      {"error_code", ""},
      {"retry_allowed", false},
      {"correction_required", false},
      {"domain_address_id", static_cast<long long>(contactID)},
      {"period", 1},
      {"provider_price", json::Number("9.99")},
      {"provider_currency", "EUR"},
      {"quote_expires_at", fakeTimeFromNow(3600)},
      {"quoted_credits", json::Number("350.00")},
      {"quoted_amount", "350.00 CZK"},
      {"quoted_currency", "CZK"},
  };
}

// `verified` drives only the phone and email flags; provider_verification_status is "verified"
// either way, so a test that needs another value sets it through the returned reference.
json::Object& FakeDomainsState::addContact(int64_t companyID, int64_t id, const std::string& first,
                                           const std::string& email, bool verified) {
  contacts[companyID].push_back(json::Object{
      {"id", static_cast<long long>(id)},
      {"owner_id", static_cast<long long>(companyID)},
      {"first_name", first},
      {"last_name", "Tester"},
      {"company_name", ""},
      {"phone_number", "+420123456789"},
      {"phone_number_validated", verified},
      {"email", email},
      {"email_validated", verified},
      {"country", "CZ"},
      {"street", "Main"},
      {"house_number", "1"},
      {"city", "Brno"},
      {"zip", "60200"},
      {"openprovider_contact_id", "OP-" + std::to_string(id)},
      {"provider_verification_status", "verified"},
      {"created", nullptr},
  });
  // Refers into the company's array: finish changing this contact before adding the next one,
  // which may move the records.
  return contacts[companyID].back().asObject();
}

json::Object& FakeDomainsState::addOperation(int64_t companyID, json::Value record) {
  auto& ops = operations[companyID];
  // Inserting at the front keeps the newest-first order that the listing pages through. It shifts
  // the older records, so references from earlier calls must not be used afterwards.
  ops.insert(ops.begin(), std::move(record));
  return ops.front().asObject();
}

json::Object* FakeDomainsState::findOperation(int64_t companyID, const std::string& id) {
  // Indexing creates an empty list for a company not seen before, so the search there finds
  // nothing and returns null.
  return findByID(operations[companyID], id);
}

void installDomainsRoutes(FakePlatform& fake) {
  using R = const FakeRequest&;
  using S = FakeState&;

  fake.route("GET", "/api-n/{company}/domains",
             [](R r, S s) { return FakeResponse::json(s.domains.inventory[r.id("company")]); });
  fake.route("GET", "/api-n/{company}/domains/registered/{id}", [](R r, S s) {
    auto* d = findByID(s.domains.registered[r.id("company")], percentDecode(r.param("id")));
    return d ? FakeResponse::json(*d) : notFound();
  });
  fake.route("POST", "/api-n/{company}/domains/check", [](R r, S s) {
    std::string name = stringField(bodyOf(r), "domain");
    // The lookup is case-sensitive although the default answer lowercases the name: a post of
    // Example.CZ needs an entry under Example.CZ, and without one it is reported free as
    // example.cz.
    if (auto it = s.domains.checks.find(name); it != s.domains.checks.end()) return FakeResponse::json(it->second);
    return FakeResponse::json(json::Object{{"domain", toLower(name)},
                                           {"status", "free"},
                                           {"status_label", "Available"},
                                           {"status_class", "success"},
                                           {"available", true},
                                           {"price", json::Number("350.00")},
                                           {"renew_price", json::Number("400.00")},
                                           {"currency", "CZK"},
                                           {"provider_price", json::Number("9.99")},
                                           {"provider_currency", "EUR"}});
  });
  fake.route("POST", "/api-n/{company}/domains/registration-quote", [](R r, S s) {
    json::Value body = bodyOf(r);
    // A quote without a contact is not refused; its domain_address_id becomes 0.
    const json::Value* contact = body.find("domain_address_id");
    json::Object q =
        fakeQuote(std::to_string(s.nextID++), stringField(body, "domain"), contact ? json::looseInteger(*contact) : 0);
    // The order decides who wins: the requested period replaces the generated 1, and the seeded
    // overrides can replace that in turn. The operation is stored after both steps, so it matches
    // the answer.
    if (const json::Value* period = body.find("period")) q.set("period", *period);
    overlay(q, s.domains.quote);
    s.domains.addOperation(r.id("company"), q);
    return FakeResponse::json(q);
  });
  fake.route("POST", "/api-n/{company}/domains/register", [](R r, S s) {
    json::Value body = bodyOf(r);
    auto* op = s.domains.findOperation(r.id("company"), stringField(body, "quote_id"));
    if (!op) return FakeResponse::error(404, "quote not found");
    const json::Value* confirmed = body.find("confirmed_credits");
    const json::Value* quoted = op->find("quoted_credits");
    // The client must confirm the stored price; a value missing on either side counts as a changed
    // price. If overrides set quoted_credits to 400.00, confirming 350.00 gets 409 and the
    // operation stays as it was.
    if (!confirmed || !quoted || !(*confirmed == *quoted)) return FakeResponse::error(409, "price changed");
    op->set("status", "completed");
    op->set("payment_state", "paid");
    op->set("paid_credits", *quoted);
    if (const json::Value* amount = op->find("quoted_amount")) op->set("paid_amount", *amount);
    // Comes after the fields above, so a seeded status of "failed" replaces "completed" in both
    // the stored operation and the answer.
    overlay(*op, s.domains.registration);
    return FakeResponse::json(*op);
  });
  fake.route("GET", "/api-n/{company}/domains/operations", [](R r, S s) {
    // An absent parameter reads as "", which switches that filter off below.
    auto filter = [&](const char* key) { return r.req.query(key).value_or(""); };
    std::string domain = filter("domain"), type = filter("type"), status = filter("status");
    int64_t limit = json::looseInteger(json::Value(filter("limit")));
    int64_t offset = json::looseInteger(json::Value(filter("offset")));
    json::Array matching;
    for (const auto& op : s.domains.operations[r.id("company")]) {
      if (!domain.empty() && stringField(op, "domain_name") != domain) continue;
      if (!type.empty() && stringField(op, "operation_type") != type) continue;
      if (!status.empty() && stringField(op, "status") != status) continue;
      matching.push_back(op);
    }
    // The page is cut from the filtered list, while total counts all matches: with 5 matches,
    // limit 2 and offset 4, items holds one record and total is 5.
    json::Array page;
    for (size_t i = static_cast<size_t>(offset); i < matching.size(); ++i) {
      // A limit of zero or less means no limit.
      if (limit > 0 && page.size() >= static_cast<size_t>(limit)) break;
      page.push_back(matching[i]);
    }
    return FakeResponse::json(json::Object{{"items", std::move(page)},
                                           {"total", static_cast<long long>(matching.size())},
                                           {"limit", static_cast<long long>(limit)},
                                           {"offset", static_cast<long long>(offset)}});
  });
  fake.route("GET", "/api-n/{company}/domains/operations/{id}", [](R r, S s) {
    auto* op = s.domains.findOperation(r.id("company"), percentDecode(r.param("id")));
    return op ? FakeResponse::json(*op) : notFound();
  });
  fake.route("POST", "/api-n/{company}/domains/operations/resume", [](R r, S s) {
    auto* op = s.domains.findOperation(r.id("company"), stringField(bodyOf(r), "operation_id"));
    if (!op) return notFound();
    // The current status is not checked, so any operation can be resumed; with no overrides seeded
    // it is returned unchanged.
    overlay(*op, s.domains.resumed);
    return FakeResponse::json(*op);
  });
  fake.route("GET", "/api-n/{company}/domain-addresses",
             [](R r, S s) { return FakeResponse::json(s.domains.contacts[r.id("company")]); });
  fake.route("GET", "/api-n/{company}/domain-addresses/{id}", [](R r, S s) {
    auto* c = findByID(s.domains.contacts[r.id("company")], r.param("id"));
    return c ? FakeResponse::json(*c) : notFound();
  });
}

}  // namespace dz::testing
