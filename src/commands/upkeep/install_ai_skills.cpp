/*
 * Installs the built-in skill text into the AI tools found on this machine, and removes it again.
 * A table describes for each tool how it is detected, where its file may go and which form of the
 * text it takes; installSkills walks that table, uninstallSkills walks the manifest. The manifest
 * links the two: it holds the path and hash of written files and the directories created for them.
 * A file whose hash no longer fits is taken as the user's work and replaced or removed only after
 * consent.
 */
#include "commands/upkeep/install_ai_skills.hpp"

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/upkeep/skill_manifest.hpp"
#include "config/config.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/visible.hpp"

namespace dz::commands::upkeep {

namespace {

using Paths = std::vector<fs::path>;

// The error_code overload makes a missing or unreadable path count as no directory instead of
// throwing.
bool dirExists(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Returns the name that was found, not its path; the order of `names` decides when several are
// installed.
std::optional<std::string> findInstalledBin(const std::vector<std::string>& names, const Environment& env) {
  for (const auto& n : names)
    if (lookPath(n, env)) return n;
  return std::nullopt;
}

// For tools that keep a skill as a folder of its own; the others get a single talvo-deploy file.
const char* kSkillFile = "talvo-deploy/SKILL.md";

}  // namespace

// Drops a leading header between two `---` lines: "---", "name: x", "---", "Hi" on four lines
// gives "Hi". Without a closing line the trimmed text comes back whole, so a stray dash line at
// the top loses nothing.
std::string stripYAMLFrontmatter(std::string_view text) {
  const std::string t = trimSpace(text);
  if (t.rfind("---", 0) != 0) return t;
  std::vector<std::string> lines = split(t, '\n');
  // The prefix test above also lets "----" through, so the first line is compared in full here.
  // Two lines or fewer are returned as they are.
  if (lines.size() <= 2 || trimSpace(lines[0]) != "---") return t;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (trimSpace(lines[i]) == "---") {
      std::vector<std::string> rest(lines.begin() + static_cast<long>(i) + 1, lines.end());
      return join(rest, "\n");
    }
  }
  return t;
}

// Puts its own header on top, so `body` must come without one or the prompt would carry two. The
// result ends in exactly one newline.
std::string buildVSCodePrompt(std::string_view body) {
  std::string text =
      "---\nname: talvo-deploy\ndescription: Deploy the current project to Talvo using dorezuze\nagent: agent\n---\n\n"
      "Use this prompt to deploy the current project to Talvo.\n\n" +
      trimSpace(body);
  return trimSpace(text) + "\n";
}

// Takes the first candidate whose own parent directory exists, else the first of the list; an
// empty list gives an empty path. For a path ending in talvo-deploy/SKILL.md that parent is the
// talvo-deploy folder: if only ~/.agents/skills/talvo-deploy exists, Claude Code's third candidate
// wins, even when ~/.claude/skills is there.
fs::path pickInstallTarget(const std::vector<fs::path>& paths) {
  for (const auto& p : paths)
    if (dirExists(p.parent_path())) return p;
  return paths.empty() ? fs::path() : paths.front();
}

const std::vector<AISkillInstaller>& aiSkillInstallers() {
  // Built once, on the first call. The order of the entries is the order in which tools are
  // handled and reported.
  static const std::vector<AISkillInstaller> list = [] {
    std::vector<AISkillInstaller> v;
    {
      // Each reference is used only inside its own block, since the next emplace_back may move the
      // elements and leave it dangling.
      AISkillInstaller& t = v.emplace_back();
      t.label = "OpenCode";
      t.bins = std::vector<std::string>{"opencode"};
      // The arguments are the home directory and the user config directory, here and in the other
      // entries. The order of the paths is the order of preference.
      t.candidates = [](const fs::path& H, const fs::path& C) -> Paths {
        return {C / "opencode/skills" / kSkillFile, H / ".opencode/skills" / kSkillFile,
                H / ".agents/skills" / kSkillFile};
      };
      // Places that are cleared once the skill has been written to its present one.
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
      // This tool gets the text without its YAML header.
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
      // A content function takes precedence over promptMode when the text is chosen. The first
      // argument, the full text, is ignored because the prompt brings its own header.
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
      // Copilot also counts as present when one of its directories exists without a program on
      // PATH; the directory then appears in the "using" part of the message.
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

struct InstallAISkillsOptions {
  bool force = false;
  bool noInput = false;
  bool uninstall = false;
  bool dryRun = false;
};

// Whether to go on with a file the user changed since it was installed:
// --force says yes, --no-input no, otherwise the user.
bool overrideChange(const Context& ctx, const InstallAISkillsOptions& o, const fs::path& path, std::string_view verb) {
  // --force is tested first, so it also wins when --no-input is given.
  if (o.force) return true;
  if (o.noInput) return false;
  return term::AskYesNo(
      ctx, fmt::format("{} was changed since it was installed. {} it? [y/N] ", term::visible(path.string()), verb),
      term::YesAnswers::YOrYesAnyCase, "--force");
}

// Creates `dir` and its missing ancestors; returns the ones it created.
// A file in the way is named.
std::vector<fs::path> prepareDirectory(const fs::path& dir) {
  std::vector<fs::path> missing;
  fs::path existing = dir;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present and is reported
  // below as not being a directory. The comparison with the parent stops the climb at the root,
  // which is its own parent.
  while (!existing.empty() && !fs::exists(fs::symlink_status(existing, ec)) && existing != existing.parent_path()) {
    missing.push_back(existing);
    existing = existing.parent_path();
  }
  if (!existing.empty() && !fs::is_directory(existing, ec)) throw Error(existing.string() + " is not a directory");
  fs::create_directories(dir, ec);
  if (ec) throw Error(ec.message());
  // Deepest first: for ~/.codex/skills/talvo-deploy with only ~/.codex present, the list is
  // talvo-deploy, then skills. The manifest keeps it so that an uninstall can take these
  // directories away again.
  return missing;
}

// `full` keeps the YAML header and `body` goes without it; both end in a newline.
struct SkillTexts {
  std::string full;
  std::string body;
};

SkillTexts skillTexts() {
  const std::string doc = trimSpace(talvoDeploySkill());
  if (doc.empty()) throw Error("embedded skill " + quote("talvo-deploy") + " is empty");
  SkillTexts t{doc + "\n", ""};
  t.body = trimSpace(stripYAMLFrontmatter(t.full));
  // A document that is nothing but a header would leave an empty body, so the full text stands in
  // for it.
  t.body = t.body.empty() ? t.full : t.body + "\n";
  return t;
}

void installSkills(const Context& ctx, const InstallAISkillsOptions& o, const fs::path& home,
                   const fs::path& configDir) {
  std::ostream& out = *ctx.out;
  const SkillTexts texts = skillTexts();
  const fs::path manifestPath = skillManifestPath(ctx.env);
  // Read once, so files written during the loop are not in this copy. Tools that share
  // ~/.agents/skills/talvo-deploy/SKILL.md still cause no question: the second one finds exactly
  // the text it would write.
  const SkillManifest manifest = readSkillManifest(manifestPath);
  const std::string dryRun = term::yellow("[dry-run]");

  int installed = 0;
  std::vector<std::string> failed;
  for (const auto& tool : aiSkillInstallers()) {
    std::optional<std::string> found;
    if (tool.available) found = tool.available(home, configDir, ctx.env);
    // The programs on PATH are tried when the entry has no check of its own, or when that check
    // found nothing.
    if (!found) found = findInstalledBin(tool.bins, ctx.env);
    if (!found) {
      out << fmt::format("{} {} not detected on PATH (checked: {})\n", term::skipLabel(), tool.label,
                         join(tool.bins, ", "));
      continue;
    }
    const fs::path target = pickInstallTarget(tool.candidates(home, configDir));
    const std::string text = tool.content ? tool.content(texts.full, texts.body) : tool.promptMode ? texts.body : texts.full;
    // A file that is neither this text nor what an earlier install wrote
    // holds the user's changes.
    std::string current;
    std::error_code ec;
    // A missing file leaves `exists` false and so can never count as changed.
    const bool exists = fs::is_regular_file(target, ec) && readFileIfExists(target, current);
    const InstalledSkillFile* recorded = manifest.find(target);
    // After an update of the skill, an untouched older file differs from `text` but still has its
    // recorded hash, so it is replaced without a question. An edited file fails both tests, and so
    // does a different file with no record.
    const bool changed = exists && current != text && !(recorded && recorded->sha256 == sha256Hex(current));
    // Leaves the round before the question and the first write; `installed` then counts the files
    // listed, including those that would ask first.
    if (o.dryRun) {
      out << fmt::format("{} Would install {} -> {}{}\n", dryRun, tool.label, target.string(),
                         changed ? " (changed since it was installed: asks first)" : "");
      ++installed;
      continue;
    }
    if (changed && !overrideChange(ctx, o, target, "Replace")) {
      out << fmt::format("{} Kept {} skill {}: changed since it was installed (--force replaces it)\n",
                         term::skipLabel(), tool.label, target.string());
      continue;
    }
    try {
      const auto created = withContext("prepare " + tool.label + " skill directory " + target.parent_path().string(),
                                       [&] { return prepareDirectory(target.parent_path()); });
      AtomicWriteOptions mode644;
      // Octal: the owner may write, others only read.
      mode644.mode = fs::perms(0644);
      withContext("write " + tool.label + " skill " + target.string(), [&] { writeFileAtomic(target, text, mode644); });
      // Recorded only after the write succeeded, so the manifest never claims a file that was not
      // written. The hash is that of `text`, the bytes just written, and a later run compares
      // against it.
      recordInstalledSkill(manifestPath, {target, sha256Hex(text), tool.label}, created);
    } catch (const EOFError&) {
      throw;
    } catch (const std::exception&) {
      // One tool's broken directory does not keep the skill from the others.
      *ctx.err << term::errLabel() << " " << term::visible(errorMessage(std::current_exception())) << "\n";
      // Collected so that the remaining tools still get their turn; the error is thrown after the
      // summary.
      failed.push_back(tool.label);
      continue;
    }
    out << fmt::format("{} Installed {} using {} -> {}\n", term::okLabel(), tool.label, *found, target.string());
    ++installed;
    if (!tool.legacy) continue;
    for (const auto& old : tool.legacy(home, configDir)) {
      // Guards the file just written in case a legacy path is the same as the target.
      if (old == target) continue;
      // remove returns false for a path that does not exist, so only real removals are reported.
      if (fs::remove(old, ec)) out << fmt::format("{} {} {}\n", term::okLabel(), tool.legacyMessage, old.string());
    }
  }
  if (o.dryRun)
    out << fmt::format("\n{} Dry run: would write {} file(s); nothing was changed.\n", term::okLabel(), installed);
  else if (installed > 0)
    out << "\n" << term::okLabel() << " talvo-deploy skill installation complete.\n";
  else if (failed.empty())
    out << term::yellow("!") << " No supported AI tools detected. Nothing was installed.\n";
  // Fails the command even if other tools succeeded, so a script can notice a partial
  // installation.
  if (!failed.empty()) throw Error("could not install the talvo-deploy skill for " + join(failed, ", "));
}

// Removes what the installs recorded, asking about files changed since.
void uninstallSkills(const Context& ctx, const InstallAISkillsOptions& o) {
  std::ostream& out = *ctx.out;
  const fs::path manifestPath = skillManifestPath(ctx.env);
  const SkillManifest manifest = readSkillManifest(manifestPath);
  if (manifest.files.empty() && manifest.createdDirs.empty()) {
    out << "Nothing to uninstall: no talvo-deploy skill installation is recorded in " << manifestPath.string() << "\n";
    return;
  }
  // Collects the paths to strike from the manifest: files deleted below and files that had already
  // gone.
  std::vector<fs::path> removed;
  int kept = 0;
  for (const auto& f : manifest.files) {
    std::string current;
    std::error_code ec;
    if (!fs::is_regular_file(f.path, ec) || !readFileIfExists(f.path, current)) {
      removed.push_back(f.path);  // already gone
      continue;
    }
    // Only the recorded hash counts here, so a file from an older install is removed without a
    // question as long as nobody edited it.
    const bool changed = sha256Hex(current) != f.sha256;
    if (o.dryRun) {
      out << fmt::format("{} Would remove {} skill {}{}\n", term::yellow("[dry-run]"), f.tool, f.path.string(),
                         changed ? " (changed since it was installed: asks first)" : "");
      continue;
    }
    if (changed && !overrideChange(ctx, o, f.path, "Remove")) {
      out << fmt::format("{} Kept {} skill {}: changed since it was installed (--force removes it)\n",
                         term::skipLabel(), f.tool, f.path.string());
      // A kept file is not added to `removed`, so it stays in the manifest and a later uninstall
      // comes back to it.
      ++kept;
      continue;
    }
    withContext("remove " + f.path.string(), [&] {
      // false without an error code means the file vanished in the meantime, which is as good as
      // removed; only a real error throws.
      if (!fs::remove(f.path, ec) && ec) throw Error(ec.message());
    });
    out << fmt::format("{} Removed {} skill {}\n", term::okLabel(), f.tool, f.path.string());
    removed.push_back(f.path);
  }
  // Returns before directories and manifest are touched.
  if (o.dryRun) return;
  // The directories an install created, deepest first, when nothing else
  // came to live in them.
  std::vector<fs::path> dirs = manifest.createdDirs, removedDirs;
  // A parent's path is a prefix of its children's and sorts before them, so descending order puts
  // /a/b/c ahead of /a/b. The parent can then be empty when its turn comes.
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return a.string() > b.string(); });
  for (const auto& d : dirs) {
    std::error_code ec;
    // The conditions run from left to right, so remove is tried only on a directory found empty.
    // One that still has content stays in the manifest for a later uninstall.
    if (!fs::exists(d, ec) || (fs::is_directory(d, ec) && fs::is_empty(d, ec) && fs::remove(d, ec)))
      removedDirs.push_back(d);
  }
  // The manifest is rewritten last, once it is known which files and directories are really gone.
  forgetInstalledSkills(manifestPath, removed, removedDirs);
  if (kept == 0)
    out << "\n" << term::okLabel() << " talvo-deploy skill uninstalled.\n";
  else
    out << "\n" << term::yellow("!") << fmt::format(" {} changed file(s) kept; the rest was removed.\n", kept);
}

void runInstallAISkills(const Context& ctx, const InstallAISkillsOptions& o, const std::vector<std::string>&) {
  const std::string homeText = ctx.env.get("HOME");
  // With an empty home the candidates would become relative paths, and the skill would land below
  // the current directory.
  if (homeText.empty()) throw Error("resolve user home: $HOME is not defined");
  const fs::path configDir = withContext("resolve user config dir", [&] { return config::UserConfigDir(ctx.env); });
  if (o.uninstall) return uninstallSkills(ctx, o);
  installSkills(ctx, o, homeText, configDir);
}

}  // namespace

std::unique_ptr<cli::Command> NewInstallAISkillsCmd() {
  auto cmd = std::make_unique<cli::Command>("install-ai-skills",
                                            "Install the built-in talvo-deploy AI skill into detected AI tools");
  cmd->args = cli::ArgsRule::none();
  cmd->longHelp =
      "Install talvo-deploy skill into supported AI tools if their CLIs are installed.\n"
      "Supported tools: opencode, cursor, claude, codex, gemini, antigravity, aider, vscode, copilot.";
  // Shared with the run lambda, which keeps the options alive for the flags that write into them.
  auto o = std::make_shared<InstallAISkillsOptions>();
  cmd->boolFlag("force", "", &o->force, "Replace or remove skill files changed since they were installed");
  cmd->boolFlag("no-input", "", &o->noInput, "Never ask: keep skill files changed since they were installed");
  cmd->boolFlag("uninstall", "", &o->uninstall, "Remove the skill files that earlier installs wrote");
  cmd->boolFlag("dry-run", "", &o->dryRun, "List what would be written or removed without changing anything");
  cmd->run = [o](cli::Invocation& inv) { runInstallAISkills(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands::upkeep
