#pragma once
// The domains part of the fake platform: its seeded data and its routes.
//
// Records are kept as JSON so tests can seed any shape. A quote request
// creates a "quoted" registration operation from `quote` (its fields are
// copied over the generated ones); a registration request for a quote in
// the same company turns it into a paid operation with `registered` copied
// over it; a resume applies `resumed` to the operation.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace dz::testing {

class FakePlatform;

struct FakeDomainsState {
  std::map<int64_t, json::Array> inventory;   // GET domains, by company
  std::map<int64_t, json::Array> registered;  // registered domain records ("id"), by company
  std::map<int64_t, json::Array> operations;  // operations ("id"), by company, newest first
  std::map<int64_t, json::Array> contacts;    // domain addresses ("id"), by company

  // Availability answers by the name as posted; other names are free.
  std::map<std::string, json::Value> checks;

  json::Object quote;         // overrides of generated quotes
  json::Object registration;  // overrides of the operation a registration returns
  json::Object resumed;       // overrides of the operation a resume returns

  // Seeding helpers.
  // A contact with both verifications set unless told otherwise.
  json::Object& addContact(int64_t companyID, int64_t id, const std::string& first, const std::string& email,
                           bool verified = true);
  json::Object& addOperation(int64_t companyID, json::Value record);
  json::Object* findOperation(int64_t companyID, const std::string& id);
};

// Adds the domains routes; called once by the FakePlatform constructor.
void installDomainsRoutes(FakePlatform& fake);

// A quote record as the platform sends it: "quoted" registration of
// `domain` for one year, 350.00 CZK, valid for an hour.
json::Object fakeQuote(const std::string& id, const std::string& domain, int64_t contactID);

// RFC 3339 text `seconds` from now (negative: in the past).
std::string fakeTimeFromNow(int64_t seconds);

}  // namespace dz::testing
