#pragma once
// A logged-in user whose company 7 has one verified registrant contact (5).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_fixture.hpp"

namespace dz::testing {

class DomainCommand : public ::testing::Test {
 protected:
  DomainCommand() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(7, "Acme", "billing@acme.example");
      s.domains.addContact(7, 5, "Ada", "ada@example.com");
    });
  }

  // Requests other than the company listing.
  std::vector<RecordedRequest> domainRequests() const {
    std::vector<RecordedRequest> out;
    for (auto& r : fx.fake.requests())
      if (r.path != "/api-n/companies") out.push_back(r);
    return out;
  }

  CommandFixture fx;
};

}  // namespace dz::testing
