// The domain commands of stacks and pages share one implementation; the
// rules that differ between the two kinds, side by side.
#include <gtest/gtest.h>

#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

class DomainKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(7, "Acme");
      s.addStack(7, json::Object{{"id", 42}, {"name", "shop"}, {"domains", json::Array{"only.example"}}});
      s.pages.addPage(7, json::parse(R"({"id": 70, "name": "site", "slug": "site", "domain": "site.talvo.page",
                                        "domains": ["only.example"], "used_bytes": 0})"));
    });
  }
  void bindTo(const std::string& kind) {
    const std::string id = kind == "stack" ? R"("stack_id":42)" : R"("page_id":70)";
    fx.project().write(
        ".talvostate",
        R"({"service":")" + kind + R"(","active-target":"default","targets":{"default":{"company_id":7,)" + id + "}}}");
  }
  size_t writes(const std::string& kind) const {
    const std::string base = kind == "stack" ? "/api-n/7/stacks/42/proxy" : "/api-n/7/pages/70/proxy";
    return fx.fake.requests("PUT", base).size() + fx.fake.requests("POST", base + "/domain-check").size();
  }
  CommandFixture fx;
};

TEST_F(DomainKinds, RulesThatDifferBetweenStacksAndPages) {
  struct Case {
    std::string kind;  // "stack" or "page"
    std::vector<std::string> args;
    int exitCode;
    std::string out;
    std::string err;
    bool sent;  // a domain check or a proxy write reached the platform
  };
  const Case cases[] = {
      // Removing the only domain: a stack may end up with none, a page may not.
      {"stack",
       {"remove", "only.example", "--no-input"},
       0,
       "Removed domain only.example. DNS records retained.\n",
       "",
       true},
      {"page",
       {"remove", "only.example", "--no-input"},
       1,
       "",
       "dorezuze: cannot remove the last page domain; add another domain first\n",
       false},
      // A name that is empty once trimmed: pages refuse it before any request.
      {"page", {"add", " . ", "--no-input"}, 1, "", "dorezuze: domain must not be empty\n", false},
      // Stacks leave that check to the platform.
      {"stack",
       {"add", " . ", "--no-input"},
       1,
       "",
       "dorezuze: api: /api-n/7/stacks/42/proxy/domain-check returned 400: {\"error\":\"domain is required\"}\n",
       true},
      // The texts name the kind.
      {"stack",
       {"remove", "none.example", "--no-input"},
       1,
       "",
       "dorezuze: domain none.example is not assigned to this stack\n",
       false},
      {"page",
       {"remove", "none.example", "--no-input"},
       1,
       "",
       "dorezuze: domain none.example is not assigned to this page\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.args[0] + " " + c.args[1]);
    fx.fake.withState([](FakeState& s) {
      s.findStack(7, 42)->set("domains", json::Array{"only.example"});
      s.pages.findPage(7, 70)->set("domains", json::Array{"only.example"});
    });
    bindTo(c.kind);
    std::vector<std::string> argv = {c.kind == "stack" ? "stacks" : "pages", "domains"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const size_t before = writes(c.kind);
    auto r = fx.run(argv);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(writes(c.kind) > before, c.sent);
  }
}

}  // namespace
}  // namespace dz::testing
