// The manual pages come from the command tree; man must render each one
// without a warning and show the help texts as they are.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/strings.hpp"
#include "cli/command.hpp"
#include "cli/man.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_checks.hpp"

namespace dz::testing {
namespace {

// Warnings of groff's man macros (every category) for one page.
std::string groffWarnings(const std::filesystem::path& page) {
  // With -z groff formats the page but prints nothing, so only diagnostics remain, and an empty
  // string means the page raised none.
  auto r = runTool({"groff", "-man", "-ww", "-z", "-Tutf8", page.string()}, "");
  // A failed run is put into the returned text as well, so a caller comparing with "" also fails
  // when groff exits non-zero without a message.
  return r.exitCode == 0 ? r.err : "exit " + std::to_string(r.exitCode) + ": " + r.err;
}

// The page as a wide terminal shows it (no line wrapped), in plain ASCII
// without overstrikes.
std::string rendered(const std::string& roff) {
  // The 300-character line length keeps the searched phrases from being split by wrapping. The
  // options after -P go to the terminal driver and turn off colour escapes, overstriking and
  // underlining, which would otherwise put bytes between the letters and break a plain find.
  auto r = runTool({"groff", "-man", "-rLL=300n", "-Tascii", "-P-cbou"}, roff);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out;
}

TEST(ManPages, EveryVisibleCommandHasACleanPageThatManIndexes) {
  TempDir dir;
  auto r = runBinary({"man", "--dir", dir.path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    EXPECT_EQ(groffWarnings(entry.path()), "") << name;
    // lexgrog reads the NAME section as mandb does for whatis and apropos.
    auto whatis = runTool({"lexgrog", entry.path().string()}, "");
    EXPECT_EQ(whatis.exitCode, 0) << name << ": " << whatis.out << whatis.err;
    // Drops the two characters of ".1", so "dorezuze-push.1" gives the page name "dorezuze-push".
    const std::string page = name.substr(0, name.size() - 2);
    // The opening quote anchors the match at the start of the indexed name, so a longer name that
    // merely ends the same way does not pass.
    EXPECT_NE(whatis.out.find("\"" + page + " - "), std::string::npos) << whatis.out;
  }
  // A sample from several depths of the command tree, not the full list, so adding a command does
  // not break this check.
  for (const char* want : {"dorezuze.1", "dorezuze-stacks.1", "dorezuze-stacks-push.1", "dorezuze-push.1",
                           "dorezuze-stacks-domains-settings.1", "dorezuze-completion-fish.1", "dorezuze-help.1"})
    EXPECT_EQ(names.count(want), 1u) << want;
  // Hidden commands stay out of the manual as they stay out of help.
  for (const std::string& name : names) EXPECT_EQ(name.find("man"), std::string::npos) << name;
  // This name does not contain "man", so the loop above would not catch it. That loop matches the
  // substring anywhere, so a visible command with "command" in its name would trip it too.
  EXPECT_EQ(names.count("dorezuze-__complete.1"), 0u);
}

TEST(ManPages, PageShowsTheHelpTextsFlagsAndRelatedPages) {
  TempDir dir;
  ASSERT_EQ(runBinary({"man", "--dir", dir.path().string()}).exitCode, 0);
  const std::string page = rendered(dir.read("dorezuze-stacks-push.1"));
  for (const char* want : {"dorezuze-stacks-push - Build, export and deploy the current project to a Talvo stack",
                           "dorezuze stacks push [flags]", "Requires 'dorezuze stacks init' to have been run first.",
                           "--insecure-skip-host-key", "Skip SSH host key verification",
                           "--image string", "(default \"app:latest\")", "SEE ALSO", "dorezuze-stacks(1)"})
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
}

TEST(ManPages, TextThatLooksLikeRoffIsShownLiterally) {
  cli::Command root("tool", "A tool");
  auto child = std::make_unique<cli::Command>("run <file>", "Run a file");
  // A dot or a quote at the start of a line marks a roff request, and a backslash starts an
  // escape, so each would vanish or change the layout if passed on unescaped. The two UTF-8
  // characters must get through groff without a warning; the expected texts below leave them out
  // because the page is rendered as ASCII.
  child->longHelp =
      ".SH not a heading\n'quote at the start\nback\\slash and a dash-separated -flag, caf\xC3\xA9 \xE2\x86\x93\n\n"
      "Example:\n  tool run x.yml\n    --nested indent\nafter the example";
  std::string value;
  bool secret = false;
  child->stringFlag("mode", "m", &value, "How to run");
  child->boolFlag("secret", "", &secret, "never shown");
  child->hideFlag("secret");
  child->run = [](cli::Invocation&) {};
  root.add(std::move(child));
  auto hidden = std::make_unique<cli::Command>("internal", "Not for users");
  hidden->hidden = true;
  root.add(std::move(hidden));

  auto pages = cli::renderManPages(root, "tool 1.0");
  // One page for the root and one for "run"; the hidden command gets none. The size is asserted
  // because the lines below index both entries.
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].fileName, "tool.1");
  ASSERT_EQ(pages[1].fileName, "tool-run.1");
  TempDir dir;
  EXPECT_EQ(groffWarnings(dir.write("tool-run.1", pages[1].text)), "");
  const std::string page = rendered(pages[1].text);
  for (const char* want : {".SH not a heading", "'quote at the start", "back\\slash and a dash-separated -flag",
                           "  tool run x.yml\n", "    --nested indent\n", "-m, --mode string", "How to run",
                           "tool run <file> [flags]", "tool(1)"})
    EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
  EXPECT_EQ(page.find("secret"), std::string::npos) << page;
  // The parent's page must not list the hidden child either, even though the child has no page of
  // its own.
  EXPECT_EQ(rendered(pages[0].text).find("internal"), std::string::npos);
}

}  // namespace
}  // namespace dz::testing
