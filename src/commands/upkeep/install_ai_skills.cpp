#include "commands/upkeep/install_ai_skills.hpp"

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/error.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "config/config.hpp"
#include "term/color.hpp"
#include "term/output.hpp"

namespace dz::commands::upkeep {

namespace {

using Paths = std::vector<fs::path>;

bool dirExists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

std::optional<std::string> findInstalledBin(const std::vector<std::string>& names, const Environment& env) {
  for (const auto& n : names)
    if (lookPath(n, env)) return n;
  return std::nullopt;
}

const char* kSkillFile = "talvo-deploy/SKILL.md";

}  // namespace

std::string stripYAMLFrontmatter(std::string_view text) {
  const std::string t = trimSpace(text);
  if (t.rfind("---", 0) != 0) return t;
  std::vector<std::string> lines = split(t, '\n');
  if (lines.size() <= 2 || trimSpace(lines[0]) != "---") return t;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (trimSpace(lines[i]) == "---") {
      std::vector<std::string> rest(lines.begin() + static_cast<long>(i) + 1, lines.end());
      return join(rest, "\n");
    }
  }
  return t;
}

std::string buildVSCodePrompt(std::string_view body) {
  std::string text =
      "---\nname: talvo-deploy\ndescription: Deploy the current project to Talvo using dorezuze\nagent: agent\n---\n\n"
      "Use this prompt to deploy the current project to Talvo.\n\n" +
      trimSpace(body);
  return trimSpace(text) + "\n";
}

fs::path pickInstallTarget(const std::vector<fs::path>& paths) {
  for (const auto& p : paths)
    if (dirExists(p.parent_path())) return p;
  return paths.empty() ? fs::path() : paths.front();
}

const std::vector<AISkillInstaller>& aiSkillInstallers() {
  static const std::vector<AISkillInstaller> list = [] {
    std::vector<AISkillInstaller> v;
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "OpenCode";
      t.bins = std::vector<std::string>{"opencode"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {C / "opencode/skills" / kSkillFile, H / ".opencode/skills" / kSkillFile,
                H / ".agents/skills" / kSkillFile};
      };
      t.legacy = [](const fs::path& H, const fs::path& C) -> Paths {
        return {C / "opencode/skills/talvo-deploy.md", H / ".opencode/skills/talvo-deploy.md"};
      };
      t.legacyMessage = "Removed legacy OpenCode skill path:";
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Cursor";
      t.bins = std::vector<std::string>{"cursor-agent", "cursor"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".cursor/skills/talvo-deploy.md", C / "cursor/skills/talvo-deploy.md",
                C / "Cursor/skills/talvo-deploy.md"};
      };
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Claude Code";
      t.bins = std::vector<std::string>{"claude"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".claude/skills" / kSkillFile, C / "claude/skills" / kSkillFile, H / ".agents/skills" / kSkillFile};
      };
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Codex";
      t.bins = std::vector<std::string>{"codex"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".codex/skills" / kSkillFile, C / "codex/skills" / kSkillFile, H / ".agents/skills" / kSkillFile};
      };
      t.legacy = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".codex/prompts/talvo-deploy.md", C / "codex/prompts/talvo-deploy.md"};
      };
      t.legacyMessage = "Removed legacy Codex prompt path:";
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Gemini CLI";
      t.bins = std::vector<std::string>{"gemini"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".gemini/prompts/talvo-deploy.md", C / "gemini/prompts/talvo-deploy.md"};
      };
      t.promptMode = true;
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Google Antigravity";
      t.bins = std::vector<std::string>{"agy", "antigravity"};
      t.candidates = [](const fs::path& H, const fs::path&) -> Paths {
        return {H / ".gemini/antigravity-cli/skills/talvo-deploy.md"};
      };
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "Aider";
      t.bins = std::vector<std::string>{"aider"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".aider/prompts/talvo-deploy.md", C / "aider/prompts/talvo-deploy.md"};
      };
      t.promptMode = true;
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "VS Code";
      t.bins = std::vector<std::string>{"code", "code-insiders"};
      t.candidates = [](const fs::path&, const fs::path& C) -> Paths {
        return {C / "Code/User/prompts/talvo-deploy.prompt.md",
                C / "Code - Insiders/User/prompts/talvo-deploy.prompt.md"};
      };
      t.promptMode = true;
      t.content = [](const std::string&, const std::string& body) { return buildVSCodePrompt(body); };
    }
    {
      AISkillInstaller& t = v.emplace_back();
      t.label = "GitHub Copilot";
      t.bins = std::vector<std::string>{"copilot", "github-copilot"};
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {H / ".copilot/skills" / kSkillFile, H / ".agents/skills" / kSkillFile,
                C / "github-copilot/skills" / kSkillFile};
      };
      t.available = [](const fs::path& H, const fs::path& C, const Environment& env) -> std::optional<std::string> {
        if (auto bin = findInstalledBin({"copilot", "github-copilot"}, env)) return bin;
        for (const auto& dir : {H / ".copilot", H / ".agents", C / "github-copilot"})
          if (dirExists(dir)) return dir.string();
        return std::nullopt;
      };
      t.legacy = [](const fs::path& H, const fs::path& C) -> Paths {
        return {C / "github-copilot/prompts/talvo-deploy.prompt.md",
                H / ".github-copilot/prompts/talvo-deploy.prompt.md"};
      };
      t.legacyMessage = "Removed legacy GitHub Copilot prompt path:";
    }
    return v;
  }();
  return list;
}

namespace {

struct InstallAISkillsOptions {};

void runInstallAISkills(const Context& ctx, const InstallAISkillsOptions&, const std::vector<std::string>&) {
  const Environment& env = ctx.env;
  std::ostream& out = *ctx.out;
  const std::string homeText = env.get("HOME");
  if (homeText.empty()) throw Error("resolve user home: $HOME is not defined");
  const fs::path home = homeText;
  const fs::path configDir = withContext("resolve user config dir", [&] { return config::UserConfigDir(env); });

  const std::string doc = trimSpace(talvoDeploySkill());
  if (doc.empty()) throw Error("embedded skill " + quote("talvo-deploy") + " is empty");
  const std::string full = doc + "\n";
  std::string body = trimSpace(stripYAMLFrontmatter(full));
  body = body.empty() ? full : body + "\n";

  int installed = 0;
  for (const auto& tool : aiSkillInstallers()) {
    std::optional<std::string> found;
    if (tool.available) found = tool.available(home, configDir, env);
    if (!found) found = findInstalledBin(tool.bins, env);
    if (!found) {
      out << fmt::format("{} {} not detected on PATH (checked: {})\n", term::skipLabel(), tool.label,
                         join(tool.bins, ", "));
      continue;
    }
    const fs::path target = pickInstallTarget(tool.candidates(home, configDir));
    const std::string text = tool.content ? tool.content(full, body) : tool.promptMode ? body : full;
    withContext("prepare " + tool.label + " skill directory", [&] {
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      if (ec) throw Error(ec.message());
    });
    AtomicWriteOptions mode644;
    mode644.mode = fs::perms(0644);
    withContext("write " + tool.label + " skill", [&] { writeFileAtomic(target, text, mode644); });
    out << fmt::format("{} Installed {} using {} -> {}\n", term::okLabel(), tool.label, *found, target.string());
    ++installed;
    if (!tool.legacy) continue;
    for (const auto& old : tool.legacy(home, configDir)) {
      if (old == target) continue;
      std::error_code ec;
      if (fs::remove(old, ec)) out << fmt::format("{} {} {}\n", term::okLabel(), tool.legacyMessage, old.string());
    }
  }
  if (installed > 0)
    out << "\n" << term::okLabel() << " talvo-deploy skill installation complete.\n";
  else
    out << term::yellow("!") << " No supported AI tools detected. Nothing was installed.\n";
}

}  // namespace

std::unique_ptr<cli::Command> NewInstallAISkillsCmd() {
  auto cmd = std::make_unique<cli::Command>("install-ai-skills",
                                            "Install the built-in talvo-deploy AI skill into detected AI tools");
  cmd->args = cli::ArgsRule::none();
  cmd->longHelp =
      "Install talvo-deploy skill into supported AI tools if their CLIs are installed.\n"
      "Supported tools: opencode, cursor, claude, codex, gemini, antigravity, aider, vscode, copilot.";
  auto o = std::make_shared<InstallAISkillsOptions>();
  cmd->run = [o](cli::Invocation& inv) { runInstallAISkills(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::upkeep
