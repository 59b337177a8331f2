// Resource IDs given as flags: 0 and negative numbers mean "not given"
// inside the program, so an explicit one must be refused before any
// request rather than widen what the command acts on (every company, the
// bound stack, ...).
#include <gtest/gtest.h>

#include "support/cli_fixture.hpp"
#include "support/state_builder.hpp"

namespace dz::testing {
namespace {

class IdFlags : public ::testing::Test {
 protected:
  IdFlags() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 8}, {"name", "bound"}});
    });
    fx.project().write(".talvostate",
                       StateText("stack").target("default", {{"company_id", 1}, {"stack_id", 8}}).text());
  }

  void expectRefused(const std::vector<std::string>& args, const std::string& message) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    fx.fake.clearRequests();
    auto r = fx.run(args);
    EXPECT_EQ(r.exitCode, 1) << shown;
    EXPECT_EQ(r.err, "dorezuze: " + message + "\n") << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_TRUE(fx.fake.requests().empty()) << shown;
  }

  CommandFixture fx;
};

TEST_F(IdFlags, NegativeOrExplicitZeroIsRefusedWhileParsing) {
  struct Case {
    std::vector<std::string> args;
    std::string value;
    std::string flag;
  } cases[] = {
      {{"stacks", "info", "--stack-id", "-5"}, "-5", "--stack-id"},
      {{"stacks", "info", "--stack-id", "7", "--company-id", "0"}, "0", "--company-id"},
      {{"stacks", "list", "--company", "-1"}, "-1", "--company"},
      {{"stacks", "list", "--company=0"}, "0", "--company"},
      {{"stacks", "profiles", "--company-id", "-2"}, "-2", "--company-id"},
      {{"stacks", "logs", "--stack-id", "0"}, "0", "--stack-id"},
      {{"stacks", "logs", "--company-id=-1"}, "-1", "--company-id"},
      {{"stacks", "stop", "--stack-id", "-8"}, "-8", "--stack-id"},
      {{"stacks", "ssh", "--stack-id", "8", "--company", "-3"}, "-3", "--company"},
      {{"apps", "list", "--company", "-4"}, "-4", "--company"},
      {{"apps", "info", "--app-id", "0"}, "0", "--app-id"},
      {{"apps", "ssh", "--app-id", "-9"}, "-9", "--app-id"},
      {{"pages", "init", "--page-id", "-6"}, "-6", "--page-id"},
      {{"pages", "init", "--company-id", "-00"}, "-00", "--company-id"},
  };
  for (const auto& c : cases)
    expectRefused(c.args,
                  "invalid argument \"" + c.value + "\" for \"" + c.flag + "\" flag: must be a positive integer");
}

TEST_F(IdFlags, CommandsWithTheirOwnCheckKeepTheirMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"stacks", "init", "--stack-id", "-1", "--no-input"},
       "company, profile and stack IDs must be positive integers"},
      {{"stacks", "scale", "--profile-id", "0"}, "profile ID must be a positive integer"},
      {{"stacks", "domains", "list", "--stack-id", "-1"}, "stack and company IDs must be positive integers"},
      {{"pages", "list", "--company", "-1"}, "company ID must be a positive integer"},
      {{"pages", "info", "--page-id", "-2"}, "page and company IDs must be positive integers"},
      {{"domains", "list", "--company", "-3"}, "company ID must be positive"},
  };
  for (const auto& c : cases) expectRefused(c.args, c.message);
}

TEST_F(IdFlags, PositiveIDsAndOtherNumbersStillWork) {
  auto r = fx.run({"stacks", "list", "--company", "1", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"bound\""), std::string::npos);
  // A number that is not an ID keeps the plain integer check.
  EXPECT_EQ(fx.run({"stacks", "logs", "--tail", "x"}).err,
            "dorezuze: invalid argument \"x\" for \"--tail\" flag: not an integer\n");
}

TEST_F(IdFlags, EitherSpellingOfTheCompanyFlag) {
  // The spelling a command does not define is checked like the one it does.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } refused[] = {
      {{"stacks", "ssh", "--stack-id", "8", "--company-id", "-3"},
       "invalid argument \"-3\" for \"--company-id\" flag: must be a positive integer"},
      {{"apps", "list", "--company-id", "0"},
       "invalid argument \"0\" for \"--company-id\" flag: must be a positive integer"},
      {{"stacks", "info", "--stack-id", "8", "--company=-1"},
       "invalid argument \"-1\" for \"--company\" flag: must be a positive integer"},
      {{"stacks", "domains", "list", "--company", "-2"}, "stack and company IDs must be positive integers"},
  };
  for (const auto& c : refused) expectRefused(c.args, c.message);

  // And it names the company: no look-up across companies.
  for (const auto& args : {std::vector<std::string>{"stacks", "list", "--company-id", "1"},
                           std::vector<std::string>{"stacks", "info", "--stack-id", "8", "--company", "1"}}) {
    fx.fake.clearRequests();
    auto r = fx.run(args);
    EXPECT_EQ(r.exitCode, 0) << args[1] << r.err;
    EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty()) << args[1];
  }
}

}  // namespace
}  // namespace dz::testing
