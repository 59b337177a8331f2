#pragma once
// A logged-in user with companies and pages on the fake platform, and a
// project directory that can be bound to one of the pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_fixture.hpp"

namespace dz::testing {

class PagesTest : public ::testing::Test {
 protected:
  CommandFixture fx;

  // Company 7 "Acme" with page 70 "site" (domain site.talvo.page).
  void seedSite() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(7, "Acme", "ops@acme.example");
      s.pages.addPage(7, json::parse(R"({"id": 70, "name": "site", "slug": "site", "domain": "site.talvo.page",
                                        "domains": ["www.site.example"], "used_bytes": 0})"));
    });
  }

  // Writes .talvostate binding `target` to the page.
  void bind(int64_t company, int64_t page, const std::string& name, const std::string& target = "default") {
    fx.project().write(".talvostate", "{\"service\":\"page\",\"active-target\":\"" + target + "\",\"targets\":{\"" +
                                          target + "\":{\"company_id\":" + std::to_string(company) + ",\"page_id\":" +
                                          std::to_string(page) + ",\"page_name\":\"" + name + "\",\"ssh\":{}}}}");
  }

  // Every request but the company listing, as "METHOD target".
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const auto& r : fx.fake.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  // Runs in a directory below the project.
  CommandResult runIn(const std::string& sub, const std::vector<std::string>& args, const std::string& input = "") {
    CommandSetup setup;
    setup.env = fx.env();
    setup.cwd = fx.project().path() / sub;
    std::filesystem::create_directories(setup.cwd);
    setup.input = input;
    return runCommand(args, setup);
  }
};

inline bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace dz::testing
