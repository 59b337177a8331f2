#include "commands/upkeep/install_ai_skills.hpp"

#include <gtest/gtest.h>

#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"
#include "term/color.hpp"

namespace dz::testing {
namespace {

namespace fs = std::filesystem;
using namespace commands::upkeep;

TEST(SkillText, FrontMatterAndVSCodeForm) {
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
  EXPECT_EQ(buildVSCodePrompt("\n# Body\n\n"),
            "---\nname: talvo-deploy\ndescription: Deploy the current project to Talvo using dorezuze\nagent: agent\n"
            "---\n\nUse this prompt to deploy the current project to Talvo.\n\n# Body\n");
}

TEST(SkillText, BuiltInDocumentHasItsFrontMatterAndSections) {
  std::string doc(talvoDeploySkill());
  EXPECT_EQ(doc.rfind("---\nname: talvo-deploy\ndescription: Deploy to Talvo Pages or Talvo Stacks and configure "
                      "target-specific Stack CI/CD pipelines\ncompatibility: opencode\n---\n",
                      0),
            0u);
  size_t at = 0;
  for (const char* heading :
       {"# talvo-deploy", "## Goal", "## First-time prerequisites", "## Choose the deployment service first",
        "## Stack image platform", "## Project layouts", "## Required flow", "## Stack environment files",
        "## CI/CD targets", "## State and repeat deploy behaviour", "## File generation rules",
        "## Review step (multi image)", "## Interaction requirements", "## Output requirements"}) {
    size_t next = doc.find(std::string("\n") + heading + "\n", at);
    ASSERT_NE(next, std::string::npos) << heading;
    at = next + 1;
  }
}

TEST(SkillTarget, FirstCandidateWhoseDirectoryExists) {
  TempDir d;
  fs::create_directories(d / "b");
  EXPECT_EQ(pickInstallTarget({d / "a/x.md", d / "b/x.md"}), d / "b/x.md");
  EXPECT_EQ(pickInstallTarget({d / "a/x.md", d / "c/x.md"}), d / "a/x.md");
  d.write("f", "");  // a file is no directory
  EXPECT_EQ(pickInstallTarget({d / "f/x.md", d / "b/x.md"}), d / "b/x.md");
}

// A home directory with a bin directory of fake tools.
class InstallSkills : public ::testing::Test {
 protected:
  void SetUp() override { term::setColorEnabled(false); }

  void tool(const std::string& name) {
    auto p = home.write("bin/" + name, "#!/bin/sh\n");
    fs::permissions(p, fs::perms(0755));
  }
  fs::path H() const { return home.path(); }
  fs::path C() const { return home.path() / ".config"; }

  CommandResult run() {
    CommandSetup s;
    s.env.set("HOME", H().string());
    s.env.set("PATH", (H() / "bin").string());
    s.cwd = H();
    return runCommand({"install-ai-skills"}, s);
  }

  std::string fullDoc() const { return trimSpace(talvoDeploySkill()) + "\n"; }
  std::string bodyDoc() const { return trimSpace(stripYAMLFrontmatter(fullDoc())) + "\n"; }

  TempDir home;
};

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
  EXPECT_EQ(r.out, want + "! No supported AI tools detected. Nothing was installed.\n");
}

TEST_F(InstallSkills, OnlyClaudeCreatesItsPreferredLocation) {
  tool("claude");
  auto r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const fs::path target = H() / ".claude/skills/talvo-deploy/SKILL.md";
  std::string want;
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
  fs::create_directories(C() / "claude/skills/talvo-deploy");
  ASSERT_EQ(run().exitCode, 0);
  EXPECT_EQ(home.read(".config/claude/skills/talvo-deploy/SKILL.md"), fullDoc());
  EXPECT_FALSE(fs::exists(H() / ".claude"));
}

TEST_F(InstallSkills, EachToolGetsItsForm) {
  for (const char* t : {"opencode", "cursor", "claude", "codex", "gemini", "agy", "aider", "code", "copilot"}) tool(t);
  auto r = run();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("[skip]"), std::string::npos) << r.out;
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
  EXPECT_EQ(bodyDoc().rfind("# talvo-deploy\n", 0), 0u);
}

TEST_F(InstallSkills, CopilotFoundByItsDirectory) {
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
  auto again = run();
  EXPECT_EQ(again.out.find("Removed legacy"), std::string::npos);
  EXPECT_EQ(home.read(".codex/skills/talvo-deploy/SKILL.md"), fullDoc());
}

TEST_F(InstallSkills, UnwritableLocationStopsTheCommand) {
  tool("cursor");
  home.write(".cursor", "a file where the directory should be");
  auto r = run();
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.rfind("dorezuze: prepare Cursor skill directory: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace dz::testing
