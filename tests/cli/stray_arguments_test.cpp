// A word on a command that takes no positional argument is refused before
// any request or upload, with the flag it most likely belonged to.
#include <gtest/gtest.h>

#include "support/cli_fixture.hpp"
#include "support/state_builder.hpp"

namespace dz::testing {
namespace {

// The project is bound to stack 8 while the stray words name stack 7. A command that silently
// dropped the word would therefore act on the wrong stack, and the action counts would show it.
class StrayArguments : public ::testing::Test {
 protected:
  StrayArguments() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 8}, {"name", "bound"}});
      s.addStack(1, json::Object{{"id", 7}, {"name", "other"}});
    });
    fx.project().write(".talvostate",
                       StateText("stack").target("default", {{"company_id", 1}, {"stack_id", 8}}).text());
    fx.project().write("index.html", "<h1>hi</h1>");
  }
  CommandFixture fx;
};

TEST_F(StrayArguments, RefusedWithTheLikelyFlagBeforeAnyRequest) {
  // The last entry of args is the stray word and the entries before it form the command path. The
  // hint depends on the command, not on the look of the word: "12" suggests --dir for "pages push"
  // but --page-id for "pages info".
  struct Case {
    std::vector<std::string> args;
    std::string hint;  // empty: no flag fits
  } cases[] = {
      {{"stacks", "stop", "7"}, "--stack-id 7"}, {{"stacks", "start", "7"}, "--stack-id 7"},
      {{"stacks", "info", "7"}, "--stack-id 7"}, {{"stacks", "logs", "7"}, "--stack-id 7"},
      {{"pages", "push", "dist"}, "--dir dist"}, {{"pages", "push", "12"}, "--dir 12"},
      {{"pages", "info", "12"}, "--page-id 12"}, {{"apps", "info", "3"}, "--app-id 3"},
      {{"stacks", "list", "7"}, "--company 7"},  {{"companies", "acme"}, ""},
  };
  for (const auto& c : cases) {
    std::string path = "dorezuze";
    // Stops before the last argument, so {"stacks", "stop", "7"} gives "dorezuze stacks stop".
    for (size_t i = 0; i + 1 < c.args.size(); ++i) path += " " + c.args[i];
    std::string want = "dorezuze: unknown command \"" + c.args.back() + "\" for \"" + path + "\"\n";
    if (!c.hint.empty()) want += "\nDid you mean this?\n\t" + c.hint + "\n";
    want += "\nRun '" + path + " --help' for usage.\n";
    // The fixture is shared by all cases, so the log is emptied to tie the check for no requests
    // to this case alone.
    fx.fake.clearRequests();
    auto r = fx.run(c.args);
    EXPECT_EQ(r.exitCode, 1) << path;
    EXPECT_EQ(r.err, want) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_TRUE(fx.fake.requests().empty()) << path;
  }
  // Counted in the fake's own state, which clearing the request log between cases does not touch,
  // so it covers the whole loop.
  auto actions =
      fx.fake.withState([](FakeState& s) { return s.stackData[8].actions.size() + s.stackData[7].actions.size(); });
  EXPECT_EQ(actions, 0u);
}

// The counterpart to the refusals: the suggested flag reaches stack 7 although the project is
// bound to 8, and "help" still accepts a command name as a positional word.
TEST_F(StrayArguments, CommandsThatTakeArgumentsStillDo) {
  auto r = fx.run({"stacks", "stop", "--stack-id", "7"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto acted = fx.fake.withState([](FakeState& s) { return s.stackData[7].actions; });
  EXPECT_EQ(acted, std::vector<std::string>{"stop"});
  EXPECT_EQ(fx.run({"help", "stacks"}).exitCode, 0);
}

}  // namespace
}  // namespace dz::testing
