// Standard input that ends at a question: the prompt line is ended and the
// error names the flag that answers the question without asking it.
#include <gtest/gtest.h>

#include "support/cli_fixture.hpp"
#include "support/state_builder.hpp"

namespace dz::testing {
namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(EndOfInput, EndsThePromptLineAndNamesTheAnsweringFlag) {
  CommandFixture fx;
  fx.fake.withState([](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
    s.addStack(1, json::Object{{"id", 8}, {"name", "shop"}, {"profile_id", 1}});
    s.pages.addPage(1, json::parse(R"({"id": 70, "name": "site", "slug": "site", "domain": "site.talvo.page"})"));
  });
  const std::string stackState = StateText("stack").target("default", {{"company_id", 1}, {"stack_id", 8}}).text();
  const std::string pageState =
      StateText("page")
          .target("default", {{"company_id", 1}, {"page_id", 70}, {"page_name", "site"}, {"ssh", json::Object{}}})
          .text();
  struct Case {
    std::vector<std::string> args;
    const std::string& state;
    std::string tail;
  } cases[] = {
      {{"domains", "check", "x.example"},
       stackState,
       "Select [1-2]: \ndorezuze: standard input ended at \"Select a company:\"; pass --company to answer it\n"},
      {{"pages", "delete"},
       pageState,
       "Continue? [y/N] \ndorezuze: standard input ended at a question; pass --force to answer it\n"},
      {{"stacks", "unlink"},
       stackState,
       " [y/N] \ndorezuze: standard input ended at a question; pass --force to answer it\n"},
      {{"stacks", "scale"},
       stackState,
       "Select [1-1]: \ndorezuze: standard input ended at \"Select a stack profile:\"; pass --profile-id to answer "
       "it\n"},
  };
  for (const auto& c : cases) {
    fx.project().write(".talvostate", c.state);
    auto r = fx.run(c.args, "");
    EXPECT_EQ(r.exitCode, 1) << c.args[1];
    EXPECT_TRUE(endsWith(r.err, c.tail)) << r.err;
  }
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/1/pages/70/files").empty());
}

}  // namespace
}  // namespace dz::testing
