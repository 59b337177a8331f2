// Commands registered with a summary are built only when a command line
// reaches them; until then help, completion and suggestions use the summary.
#include <gtest/gtest.h>

#include <sstream>

#include "base/error.hpp"
#include "cli/command.hpp"
#include "cli/complete.hpp"
#include "commands/root.hpp"

namespace dz::testing {
namespace {

class LazyCommands : public ::testing::Test {
 protected:
  // root
  //   group (lazy, alias "grp", persistent --level)
  //     leaf --name
  //   other (lazy)
  LazyCommands() {
    root.boolFlag("verbose", "", &verbose, "talk more");
    root.makePersistent("verbose");
    root.addLazy("group", "A group", {"grp"}, [this] {
      ++groupBuilds;
      auto group = std::make_unique<cli::Command>("group", "A group");
      group->aliases = {"grp"};
      group->stringFlag("level", "", &level, "level");
      group->makePersistent("level");
      auto leaf = std::make_unique<cli::Command>("leaf", "A leaf");
      leaf->stringFlag("name", "", &name, "name");
      leaf->run = [this](cli::Invocation&) { ran = true; };
      group->add(std::move(leaf));
      return group;
    });
    root.addLazy("other", "Another", {}, [this] {
      ++otherBuilds;
      return std::make_unique<cli::Command>("other", "Another");
    });
  }

  std::string run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Context ctx;
    ctx.out = &out;
    ctx.err = &err;
    cli::execute(root, ctx, args);
    return out.str();
  }

  cli::Command root{"prog", "A program"};
  bool verbose = false;
  std::string level, name;
  bool ran = false;
  int groupBuilds = 0, otherBuilds = 0;
};

TEST_F(LazyCommands, BuiltOnlyWhenTheCommandLineReachesThem) {
  run({"grp", "leaf", "--verbose", "--level", "3", "--name", "x"});
  EXPECT_TRUE(ran);
  EXPECT_TRUE(verbose);  // inherited from the root into the built subtree
  EXPECT_EQ(level, "3");
  EXPECT_EQ(name, "x");
  EXPECT_EQ(groupBuilds, 1);
  EXPECT_EQ(otherBuilds, 0);
}

TEST_F(LazyCommands, HelpAndCompletionListSummariesWithoutBuilding) {
  std::string help = run({"--help"});
  EXPECT_NE(help.find("  group       A group\n  other       Another"), std::string::npos) << help;
  EXPECT_EQ(run({cli::kCompleteCommand, "g"}), "group\tA group\n");
  EXPECT_EQ(groupBuilds + otherBuilds, 0);
  // Completing inside a lazy command builds it, with the flags it inherits.
  EXPECT_EQ(run({cli::kCompleteCommand, "group", "leaf", "--"}),
            "--name\tname\n--help\thelp for leaf\n--level\tlevel\n--verbose\ttalk more\n");
  EXPECT_EQ(otherBuilds, 0);
}

TEST_F(LazyCommands, ABuiltCommandThatDiffersFromItsSummaryIsRefused) {
  root.addLazy("odd", "Listed text", {}, [] { return std::make_unique<cli::Command>("odd", "Other text"); });
  EXPECT_THROW(run({"odd"}), std::logic_error);
}

// Every top-level command of the program matches the summary it is listed
// with (the built command is what its own help shows).
TEST(ProgramCommands, TopLevelCommandsMatchTheirSummaries) {
  auto root = commands::NewRootCmd(nullptr);
  std::vector<std::string> names;
  for (const auto& c : root->children()) names.push_back(c->name());
  EXPECT_FALSE(names.empty());
  for (const auto& n : names) EXPECT_NO_THROW(root->find(n)) << n;
}

}  // namespace
}  // namespace dz::testing
