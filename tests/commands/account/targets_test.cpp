/*
 * Drives the target commands of `stacks` and `pages` through the command fixture and checks exit
 * codes, output text and the `.talvostate` left behind. Tests that need existing links seed that
 * JSON first; results are then read either as raw bytes, to show nothing was rewritten, or parsed
 * with state::LoadFileFrom. Runs inside one test share the project directory, so their order
 * matters: unlinking staging is what makes default the target of the next unlink.
 */
#include <gtest/gtest.h>

#include "state/state.hpp"
#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

class Targets : public ::testing::Test {
 protected:
  std::filesystem::path statePath() const { return fx.project().path() / ".talvostate"; }
  void seed(const std::string& json) { fx.project().write(".talvostate", json); }
  CommandFixture fx;
};

TEST_F(Targets, FreshDirectoryShowsEmptyDefaultAndWritesNothing) {
  auto r = fx.run({"stacks", "targets"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ACTIVE  TARGET   STACK  NAME  COMPANY  STATUS\n"
            "*       default  -      -     -        empty\n");
  // The default row is shown without a state file behind it, and a listing must not create one.
  EXPECT_FALSE(std::filesystem::exists(statePath()));
}

TEST_F(Targets, StatusColumnAndPageColumns) {
  // `default` has a company but no page id, which reads as partial; `prod` has both and reads as
  // initialized. The star follows active-target, not row order.
  seed(R"({"service":"page","active-target":"prod","targets":{
    "default":{"company_id":3,"ssh":{}},
    "prod":{"company_id":3,"page_id":12,"page_name":"site","ssh":{}}}})");
  auto r = fx.run({"pages", "targets"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "ACTIVE  TARGET   PAGE  NAME  COMPANY  STATUS\n"
            "        default  -     -     3        partial\n"
            "*       prod     12    site  3        initialized\n");
}

TEST_F(Targets, OtherKindIsRefusedWithBlock) {
  seed(R"({"service":"stack","active-target":"default","targets":{"default":{"stack_id":5,"ssh":{}}}})");
  auto r = fx.run({"pages", "targets"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Directory is linked to a stack"), std::string::npos);
  // The hint names `stacks`, after the stored service, and not the `pages` that was typed.
  EXPECT_NE(r.err.find("dorezuze stacks unlink --all"), std::string::npos);
}

TEST_F(Targets, SetTargetCreatesAndActivates) {
  auto r = fx.run({"stacks", "set-target", " staging "});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[ok] Active target set to staging\n");
  auto file = state::LoadFileFrom(statePath());
  EXPECT_EQ(file->ActiveTarget, "staging");
  // Only staging was asked for, yet the new file holds default as well.
  EXPECT_EQ(file->TargetNames(), (std::vector<std::string>{"default", "staging"}));
  EXPECT_EQ(fx.project().read(".gitignore"), ".talvostate\n");
  // Two blanks trim to an empty name and get their own message; leaving the argument out fails on
  // the argument count instead.
  EXPECT_EQ(fx.run({"stacks", "set-target", "  "}).err, "dorezuze: target name cannot be empty\n");
  EXPECT_EQ(fx.run({"stacks", "set-target"}).err, "dorezuze: accepts 1 arg(s), received 0\n");
}

TEST_F(Targets, UnlinkConfirmation) {
  const std::string seeded =
      R"({"service":"stack","active-target":"staging","targets":{
      "default":{"company_id":1,"stack_id":2,"stack_name":"main","ssh":{}},
      "staging":{"company_id":1,"stack_id":9,"stack_name":"stg","ssh":{}}}})";
  seed(seeded);
  // Only "y" and "Y" confirm.
  auto no = fx.run({"stacks", "unlink"}, "yes\n");
  ASSERT_EQ(no.exitCode, 0) << no.err;
  EXPECT_EQ(no.out, "Target \"staging\" is linked to stack \"stg\" (id=9, company_id=1).\nAborted.\n");
  // The prompt goes to stderr, so stdout carries only the report.
  EXPECT_EQ(no.err, "Unlink this target from the stack? [y/N] ");
  // Comparing the raw text, line breaks included, catches a rewrite that would keep the same
  // meaning.
  EXPECT_EQ(fx.project().read(".talvostate"), seeded);

  // End of input is not taken as "no": a typed refusal exits 0, a missing answer exits 1.
  auto eof = fx.run({"stacks", "unlink"}, "");
  EXPECT_EQ(eof.exitCode, 1);

  auto yes = fx.run({"stacks", "unlink"}, "Y\n");
  ASSERT_EQ(yes.exitCode, 0) << yes.err;
  EXPECT_EQ(yes.out,
            "Target \"staging\" is linked to stack \"stg\" (id=9, company_id=1).\n"
            "[ok] Unlinked target \"staging\". The stack itself has not been deleted.\n"
            "  Active target is now default.\n");
  auto file = state::LoadFileFrom(statePath());
  EXPECT_EQ(file->ActiveTarget, "default");
  EXPECT_EQ(file->TargetNames(), std::vector<std::string>{"default"});

  // The previous unlink made default active, so no --target is needed here. Unlike staging,
  // default is emptied and stays in the file.
  auto def = fx.run({"stacks", "unlink", "--force"});
  ASSERT_EQ(def.exitCode, 0) << def.err;
  EXPECT_NE(def.out.find("  The default target was cleared and kept in .talvostate.\n"), std::string::npos);
  EXPECT_TRUE(state::LoadFileFrom(statePath())->Target("default")->Empty());
}

TEST_F(Targets, UnlinkMissingTargetAndFlagConflicts) {
  seed(R"({"service":"stack","active-target":"default","targets":{"default":{"stack_id":2,"ssh":{}}}})");
  auto r = fx.run({"stacks", "unlink", "--target", "nope"});
  EXPECT_EQ(r.out, "Target \"nope\" is not linked to any stack.\n");
  auto both = fx.run({"stacks", "unlink", "--all", "--target", "x"});
  EXPECT_EQ(both.err, "dorezuze: --target and --all are mutually exclusive\n");
}

TEST_F(Targets, UnlinkAll) {
  auto none = fx.run({"pages", "unlink", "--all", "--force"});
  EXPECT_EQ(none.out, "No .talvostate found — this directory is not linked to any resource.\n");

  seed(R"({"service":"page","active-target":"default","targets":{"default":{"page_id":2,"ssh":{}}}})");
  fx.project().write(".gitignore", ".talvostate\n");
  auto r = fx.run({"pages", "unlink", "--all"}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out,
            "[ok] Removed .talvostate — all local target links are gone.\n"
            "  The pages themselves have not been deleted. Run 'dorezuze pages init' to re-link.\n");
  EXPECT_FALSE(std::filesystem::exists(statePath()));
  // Removing the state file leaves its ignore entry in place.
  EXPECT_EQ(fx.project().read(".gitignore"), ".talvostate\n");
}

}  // namespace
}  // namespace dz::testing
