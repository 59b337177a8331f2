/*
 * Checks how the talvo-deploy skill text is cut and reshaped, how its install location is picked,
 * and what `install-ai-skills` writes, asks, reports and removes. The text and location helpers
 * are called directly, while the command runs with HOME and PATH inside a temporary directory,
 * where tiny scripts stand for installed tools. Expected file contents are built from the built-in
 * document with the same helpers, so its wording can change without touching these cases. Runs
 * within one test share that home, which is how a reinstall or an uninstall meets what an earlier
 * run left behind.
 */
#include "commands/upkeep/install_ai_skills.hpp"

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "commands/upkeep/skill_manifest.hpp"
#include "base/strings.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "term/color.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using namespace commands::upkeep;

TEST(SkillText, FrontMatterAndVSCodeForm) {
  // The markers may be indented, and blanks at the end of the text go, but a blank line after the
  // closing marker stays: the second case keeps its leading line break. Text with no closing
  // marker comes back unchanged, and so does a block with nothing after it.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"---\nname: x\n---\nbody\nmore", "body\nmore"},
      {"  ---\na: b\n  ---  \n\nbody  ", "\nbody"},
      {"no front matter", "no front matter"},
      {"---\nunclosed\nbody", "---\nunclosed\nbody"},
      {"---\n---", "---\n---"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripYAMLFrontmatter(c.in), c.want) << c.in;
  // Blank lines around the body are trimmed, and one line break is left at the end.
  EXPECT_EQ(buildVSCodePrompt("\n# Body\n\n"),
            "---\nname: talvo-deploy\ndescription: Deploy the current project to Talvo using dorezuze\nagent: agent\n"
            "---\n\nUse this prompt to deploy the current project to Talvo.\n\n# Body\n");
}

TEST(SkillText, BuiltInDocumentHasItsFrontMatterAndSections) {
  std::string doc(talvoDeploySkill());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(doc.rfind("---\nname: talvo-deploy\ndescription: Deploy to Talvo Pages or Talvo Stacks and configure "
                      "target-specific Stack CI/CD pipelines\ncompatibility: opencode\n---\n",
                      0),
            0u);
  // Moves forward with each heading found, so the headings must appear in this order and not just
  // somewhere in the document.
  size_t at = 0;
  for (const char* heading :
       {"# talvo-deploy", "## Goal", "## First-time prerequisites", "## Choose the deployment service first",
        "## Stack image platform", "## Project layouts", "## Required flow", "## Stack environment files",
        "## CI/CD targets", "## State and repeat deploy behaviour", "## File generation rules",
        "## Review step (multi image)", "## Interaction requirements", "## Output requirements"}) {
    size_t next = doc.find(std::string("\n") + heading + "\n", at);
    ASSERT_NE(next, std::string::npos) << heading;
    // Steps past only the line break before the heading. The one after it can then open the next
    // match: in "\n## A\n## B\n" the first hit is at 0, the search goes on from 1 and finds the
    // second at 5.
    at = next + 1;
  }
}

TEST(SkillTarget, FirstCandidateWhoseDirectoryExists) {
  TempDir d;
  fs::create_directories(d / "b");
  // What counts is the directory of the candidate, not the file, which exists in neither place.
  EXPECT_EQ(pickInstallTarget({d / "a/x.md", d / "b/x.md"}), d / "b/x.md");
  // With no directory present the first candidate is the fallback, so the order of the list is
  // also the order of preference.
  EXPECT_EQ(pickInstallTarget({d / "a/x.md", d / "c/x.md"}), d / "a/x.md");
  d.write("f", "");  // a file is no directory
  EXPECT_EQ(pickInstallTarget({d / "f/x.md", d / "b/x.md"}), d / "b/x.md");
}

// A home directory with a bin directory of fake tools.
class InstallSkills : public ::testing::Test {
 protected:
  // The tests compare whole output lines, which colour codes would break.
  void SetUp() override { term::setColorEnabled(false); }

  // The script has to be executable to count as a tool on PATH; its content doesn't matter.
  void tool(const std::string& name) {
    auto p = home.write("bin/" + name, "#!/bin/sh\n");
    fs::permissions(p, fs::perms(0755));
  }
  fs::path H() const { return home.path(); }
  fs::path C() const { return home.path() / ".config"; }

  CommandResult run(std::vector<std::string> flags = {}, const std::string& input = "") {
    CommandSetup s;
    s.env.set("HOME", H().string());
    // PATH holds only the test's own directory, so tools installed on the machine running the
    // tests are not detected.
    s.env.set("PATH", (H() / "bin").string());
    s.cwd = H();
    s.input = input;
    // The flags are taken by value, so the subcommand can be put in front of them without changing
    // the caller's list.
    flags.insert(flags.begin(), "install-ai-skills");
    return runCommand(flags, s);
  }

  // The installed form: outer blanks trimmed and exactly one line break at the end.
  std::string fullDoc() const { return trimSpace(talvoDeploySkill()) + "\n"; }
  // Trimmed again after the front matter is cut, because the blank line that followed it would
  // otherwise remain at the top.
  std::string bodyDoc() const { return trimSpace(stripYAMLFrontmatter(fullDoc())) + "\n"; }

  TempDir home;
};

// The order is that of the report, and other tests pick entries by index: 2 is Claude Code.
const char* kSkips[] = {
    "[skip] OpenCode not detected on PATH (checked: opencode)\n",
    "[skip] Cursor not detected on PATH (checked: cursor-agent, cursor)\n",
    "[skip] Claude Code not detected on PATH (checked: claude)\n",
    "[skip] Codex not detected on PATH (checked: codex)\n",
    "[skip] Gemini CLI not detected on PATH (checked: gemini)\n",
    "[skip] Google Antigravity not detected on PATH (checked: agy, antigravity)\n",
    "[skip] Aider not detected on PATH (checked: aider)\n",
    "[skip] VS Code not detected on PATH (checked: code, code-insiders)\n",
    "[skip] GitHub Copilot not detected on PATH (checked: copilot, github-copilot)\n",
};

TEST_F(InstallSkills, NothingDetected) {
  fs::create_directories(H() / "bin");
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string want;
  for (const char* s : kSkips) want += std::string(s);
  // Finding no tool is no error: each one is reported as skipped and the exit code stays 0.
  EXPECT_EQ(r.out, want + "! No supported AI tools detected. Nothing was installed.\n");
}

TEST_F(InstallSkills, OnlyClaudeCreatesItsPreferredLocation) {
  tool("claude");
  auto r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path target = H() / ".claude/skills/talvo-deploy/SKILL.md";
  std::string want;
  // Builds the full report from the skip lines, with only entry 2 replaced by the success line, so
  // a missing, extra or reordered line fails the comparison.
  for (int i = 0; i < 9; ++i) {
    if (i == 2)
      want += "[ok] Installed Claude Code using claude -> " + target.string() + "\n";
    else
      want += std::string(kSkips[i]);
  }
  EXPECT_EQ(r.out, want + "\n[ok] talvo-deploy skill installation complete.\n");
  EXPECT_EQ(home.read(".claude/skills/talvo-deploy/SKILL.md"), fullDoc());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(fs::status(target.parent_path()).permissions() & fs::perms::all, fs::perms(0755));
}

TEST_F(InstallSkills, ExistingConfigDirectoryWins) {
  tool("claude");
  // Only the directory exists, with no skill in it. That is enough for this location to win over
  // the preferred one under the home directory.
  fs::create_directories(C() / "claude/skills/talvo-deploy");
  ASSERT_EQ(run().exitCode, 0);
  EXPECT_EQ(home.read(".config/claude/skills/talvo-deploy/SKILL.md"), fullDoc());
  // The location not chosen must not be created either.
  EXPECT_FALSE(fs::exists(H() / ".claude"));
}

TEST_F(InstallSkills, EachToolGetsItsForm) {
  for (const char* t : {"opencode", "cursor", "claude", "codex", "gemini", "agy", "aider", "code", "copilot"}) tool(t);
  auto r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("[skip]"), std::string::npos) << r.out;
  // There are three forms. Most tools get the whole document, Gemini and Aider get the body
  // without front matter, and VS Code gets the body under a front matter of its own.
  struct Case {
    fs::path file;
    std::string content;
  } cases[] = {
      {C() / "opencode/skills/talvo-deploy/SKILL.md", fullDoc()},
      {H() / ".cursor/skills/talvo-deploy.md", fullDoc()},
      {H() / ".claude/skills/talvo-deploy/SKILL.md", fullDoc()},
      {H() / ".codex/skills/talvo-deploy/SKILL.md", fullDoc()},
      {H() / ".gemini/prompts/talvo-deploy.md", bodyDoc()},
      {H() / ".gemini/antigravity-cli/skills/talvo-deploy.md", fullDoc()},
      {H() / ".aider/prompts/talvo-deploy.md", bodyDoc()},
      {C() / "Code/User/prompts/talvo-deploy.prompt.md", buildVSCodePrompt(bodyDoc())},
      {H() / ".copilot/skills/talvo-deploy/SKILL.md", fullDoc()},
  };
  for (const auto& c : cases) {
    std::string got;
    ASSERT_TRUE(readFileIfExists(c.file, got)) << c.file;
    EXPECT_EQ(got, c.content) << c.file;
  }
  // The cases above use the same helper for the expected text, so this separate check shows that
  // the front matter is really gone from the body.
  EXPECT_EQ(bodyDoc().rfind("# talvo-deploy\n", 0), 0u);
}

TEST_F(InstallSkills, CopilotFoundByItsDirectory) {
  // No tool is on PATH here. The directory alone counts as a sign of Copilot, and the report names
  // it where a tool name would stand.
  fs::create_directories(H() / ".copilot");
  auto r = run();
  EXPECT_NE(r.out.find("[ok] Installed GitHub Copilot using " + (H() / ".copilot").string() + " -> " +
                       (H() / ".copilot/skills/talvo-deploy/SKILL.md").string() + "\n"),
            std::string::npos)
      << r.out;
}

TEST_F(InstallSkills, LegacyCopiesAreRemovedOnce) {
  tool("codex");
  tool("opencode");
  home.write(".codex/prompts/talvo-deploy.md", "old");
  home.write(".opencode/skills/talvo-deploy.md", "old");
  auto r = run();
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_NE(
      r.out.find("[ok] Removed legacy Codex prompt path: " + (H() / ".codex/prompts/talvo-deploy.md").string() + "\n"),
      std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("[ok] Removed legacy OpenCode skill path: " +
                       (H() / ".opencode/skills/talvo-deploy.md").string() + "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(H() / ".codex/prompts/talvo-deploy.md"));
  EXPECT_TRUE(fs::exists(C() / "opencode/skills/talvo-deploy/SKILL.md"));
  // The old copies went in the first run, so a second one has nothing to remove and must not claim
  // otherwise.
  auto again = run();
  EXPECT_EQ(again.out.find("Removed legacy"), std::string::npos);
  EXPECT_EQ(home.read(".codex/skills/talvo-deploy/SKILL.md"), fullDoc());
}

TEST_F(InstallSkills, BrokenLocationIsNamedAndTheOthersGoOn) {
  tool("cursor");
  tool("claude");
  // A plain file in place of the directory makes the creation of `.cursor/skills` fail.
  home.write(".cursor", "a file where the directory should be");
  auto r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "[fail] prepare Cursor skill directory " + (H() / ".cursor/skills").string() + ": " +
                       (H() / ".cursor").string() + " is not a directory\n" +
                       "dorezuze: could not install the talvo-deploy skill for Cursor\n");
  // Claude Code comes after Cursor in the order of installation, so its file shows that the
  // failure did not end the run, although the exit code is 1.
  EXPECT_EQ(home.read(".claude/skills/talvo-deploy/SKILL.md"), fullDoc());
}

// The user's own edit of an installed skill survives a reinstall unless
// they say otherwise.
TEST_F(InstallSkills, ChangedFileIsAskedAboutKeptOrReplaced) {
  tool("claude");
  // This first run also records what was written, which later lets the command tell an edited file
  // from an untouched one.
  ASSERT_EQ(run().exitCode, 0);
  const std::string skill = ".claude/skills/talvo-deploy/SKILL.md";
  const std::string path = (H() / skill).string();
  const std::string edited = fullDoc() + "my own notes\n";
  const std::string kept =
      "[skip] Kept Claude Code skill " + path + ": changed since it was installed (--force replaces it)\n";
  const std::string question = path + " was changed since it was installed. Replace it? [y/N] ";
  // `prompt` is the whole of stderr and `line` a part of stdout. The question appears only when no
  // flag has settled the answer, and keeping the file is a success as well.
  struct Case {
    std::vector<std::string> flags;
    std::string input, prompt, line, content;
  } cases[] = {
      {{"--no-input"}, "", "", kept, edited},
      {{}, "n\n", question, kept, edited},
      {{}, "y\n", question, "[ok] Installed Claude Code using claude -> " + path + "\n", fullDoc()},
      {{"--force"}, "", "", "[ok] Installed Claude Code using claude -> " + path + "\n", fullDoc()},
  };
  for (const auto& c : cases) {
    // Written anew for each case, since a case that replaces the file would leave the next one
    // nothing to ask about.
    home.write(skill, edited);
    auto r = run(c.flags, c.input);
    EXPECT_EQ(r.exitCode, 0) << c.input << r.err;
    EXPECT_EQ(r.err, c.prompt);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(home.read(skill), c.content) << c.input;
  }
  // Unattended without a say: the question cannot be answered.
  home.write(skill, edited);
  // There is neither a flag nor any input, so the question meets the end of input. That is an
  // error, unlike `--no-input`, which keeps the file and exits with 0, but the edit survives in
  // both.
  auto r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("pass --force to answer it"), std::string::npos) << r.err;
  EXPECT_EQ(home.read(skill), edited);
}

TEST_F(InstallSkills, WhatAnEarlierInstallWroteIsReplacedWithoutAsking) {
  tool("claude");
  const fs::path target = H() / ".claude/skills/talvo-deploy/SKILL.md";
  home.write(".claude/skills/talvo-deploy/SKILL.md", "an older skill text\n");
  // The recorded digest matches the older text on disk, so the file counts as the installer's own
  // and not as a user's edit, even though it differs from the current document.
  recordInstalledSkill(C() / "talvo/ai-skills.json", {target, sha256Hex("an older skill text\n"), "Claude Code"}, {});
  auto r = run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(home.read(".claude/skills/talvo-deploy/SKILL.md"), fullDoc());
}

TEST_F(InstallSkills, DryRunListsAndUninstallRemovesExactlyWhatWasInstalled) {
  tool("claude");
  tool("gemini");
  // Lies next to the skill's directory, so `.claude/skills` is not empty after the uninstall and
  // has to stay.
  home.write(".claude/skills/mine.md", "the user's own skill");
  const fs::path claude = H() / ".claude/skills/talvo-deploy/SKILL.md";
  const fs::path gemini = H() / ".gemini/prompts/talvo-deploy.md";

  auto dry = run({"--dry-run"});
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_NE(dry.out.find("[dry-run] Would install Claude Code -> " + claude.string() + "\n"), std::string::npos);
  EXPECT_NE(dry.out.find("[dry-run] Would install Gemini CLI -> " + gemini.string() + "\n"), std::string::npos);
  EXPECT_NE(dry.out.find("Dry run: would write 2 file(s); nothing was changed.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(H() / ".gemini"));
  // A dry run must not leave a record either, or a later uninstall would look for files that were
  // never written.
  EXPECT_FALSE(fs::exists(C() / "talvo"));

  ASSERT_EQ(run().exitCode, 0);
  // Added after the installation, in a directory that the installation itself created. Having
  // created it is thus no sufficient reason to delete it.
  home.write(".gemini/prompts/notes.md", "also the user's");
  auto listed = run({"--uninstall", "--dry-run"});
  EXPECT_NE(listed.out.find("[dry-run] Would remove Gemini CLI skill " + gemini.string() + "\n"), std::string::npos);
  // With `--dry-run` the uninstall only lists, so the file must still be there for the real one.
  EXPECT_TRUE(fs::exists(gemini));

  auto r = run({"--uninstall"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The whole output is compared, so nothing but the two installed files may be reported as
  // removed.
  EXPECT_EQ(r.out, "[ok] Removed Claude Code skill " + claude.string() + "\n[ok] Removed Gemini CLI skill " +
                       gemini.string() + "\n\n[ok] talvo-deploy skill uninstalled.\n");
  // The directories it created go when empty; the user's files stay.
  EXPECT_FALSE(fs::exists(claude.parent_path()));
  EXPECT_EQ(home.read(".claude/skills/mine.md"), "the user's own skill");
  EXPECT_EQ(home.read(".gemini/prompts/notes.md"), "also the user's");
  // The record goes together with the last file it lists. The next uninstall then finds nothing
  // recorded and says so instead of failing on missing files.
  EXPECT_FALSE(fs::exists(C() / "talvo/ai-skills.json"));
  EXPECT_EQ(run({"--uninstall"}).out, "Nothing to uninstall: no talvo-deploy skill installation is recorded in " +
                                          (C() / "talvo/ai-skills.json").string() + "\n");
}

}  // namespace
}  // namespace dz::testing
