#include "commands/common/targets.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"

namespace dz::commands {

namespace {

std::string dashIfZero(int64_t v) { return v == 0 ? "-" : std::to_string(v); }
std::string dashIfEmpty(const std::string& s) { return s.empty() ? "-" : s; }

std::string targetStatus(const state::State& t, const std::string& kind) {
  if (t.Empty()) return "empty";
  if (kind == "page" ? (t.CompanyID != 0 && t.PageID != 0) : (t.CompanyID != 0 && t.StackID != 0)) return "initialized";
  return "partial";
}

// Asks a [y/N] question on stderr; only "y" and "Y" mean yes. --force
// answers it.
bool confirm(const Context& ctx, const std::string& question) {
  return term::AskYesNo(ctx, question, term::YesAnswers::ExactY, "--force");
}

void unlinkAll(const Context& ctx, const std::string& kind, bool force) {
  auto path = stateFilePath(ctx);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      *ctx.out << "No .talvostate found — this directory is not linked to any resource.\n";
      return;
    }
    throw Error(fmt::format("stat {}: {}", state::kStateFileName, std::strerror(errno)));
  }
  auto file = loadStateFile(ctx);
  ensureFileService(*file, kind);
  if (!force && !confirm(ctx, "Remove .talvostate and unlink all targets? [y/N] ")) {
    *ctx.out << "Aborted.\n";
    return;
  }
  if (::unlink(path.c_str()) != 0)
    throw Error(fmt::format("remove {}: {}", state::kStateFileName, std::strerror(errno)));
  *ctx.out << term::okLabel() << " Removed .talvostate — all local target links are gone.\n";
  *ctx.out << (kind == "page"
                   ? "  The pages themselves have not been deleted. Run 'dorezuze pages init' to re-link.\n"
                   : "  The stacks themselves have not been deleted. Run 'dorezuze stacks init' to re-link.\n");
}

struct KindOptions {
  std::string kind;  // "stack" or "page"
};

void runTargets(const Context& ctx, const KindOptions& o, const std::vector<std::string>&) {
  const std::string& kind = o.kind;
  auto file = loadStateFile(ctx);
  ensureFileService(*file, kind);
  const bool page = kind == "page";
  std::vector<term::TableRow> rows;
  for (const auto& name : file->TargetNames()) {
    auto t = file->Target(name);
    rows.push_back({
        name == file->ActiveTarget ? term::TableCell("*", [](std::string_view s) { return term::green(s); })
                                   : term::TableCell(""),
        term::TableCell(name, [](std::string_view s) { return term::cyan(s); }),
        dashIfZero(page ? t->PageID : t->StackID),
        dashIfEmpty(page ? t->PageName : t->StackName),
        dashIfZero(t->CompanyID),
        targetStatus(*t, kind),
    });
  }
  term::renderTable(*ctx.out,
                    term::boldHeader({"ACTIVE", "TARGET", page ? "PAGE" : "STACK", "NAME", "COMPANY", "STATUS"}), rows);
}

void runSetTarget(const Context& ctx, const KindOptions& o, const std::vector<std::string>& args) {
  auto file = loadStateFile(ctx);
  ensureFileService(*file, o.kind);
  std::string name = state::NormalizeTarget(args.at(0));
  file->SetActiveTarget(name);
  file->Save();
  *ctx.out << term::okLabel() << " Active target set to " << term::cyan(term::visible(name)) << "\n";
}

struct UnlinkOptions {
  std::string kind;
  bool force = false;
  bool all = false;
  std::string target;
};

void runUnlink(const Context& ctx, const UnlinkOptions& o, const std::vector<std::string>&) {
  const std::string& kind = o.kind;
  if (o.all && !trimSpace(o.target).empty()) throw Error("--target and --all are mutually exclusive");
  if (o.all) return unlinkAll(ctx, o.kind, o.force);

  auto file = loadStateFile(ctx);
  ensureFileService(*file, kind);
  std::string name = file->SelectedTargetName(o.target);
  auto it = file->Targets.find(name);
  if (it == file->Targets.end() || it->second->Empty()) {
    *ctx.out << fmt::format("Target {} is not linked to any {}.\n", quote(name), kind);
    return;
  }
  const state::State& t = *it->second;
  const bool page = kind == "page";
  int64_t id = page ? t.PageID : t.StackID;
  if (id != 0)
    *ctx.out << fmt::format("Target {} is linked to {} {} (id={}, company_id={}).\n", quote(name), kind,
                            quote(page ? t.PageName : t.StackName), id, t.CompanyID);
  else
    *ctx.out << fmt::format("Target {} has partial local state (company_id={}).\n", quote(name), t.CompanyID);
  if (!o.force && !confirm(ctx, fmt::format("Unlink this target from the {}? [y/N] ", kind))) {
    *ctx.out << "Aborted.\n";
    return;
  }
  file->RemoveTarget(name);
  file->Save();
  *ctx.out << fmt::format("{} Unlinked target {}. The {} itself has not been deleted.\n", term::okLabel(), quote(name),
                          kind);
  if (name == state::kDefaultTarget)
    *ctx.out << "  The default target was cleared and kept in .talvostate.\n";
  else if (file->ActiveTarget == state::kDefaultTarget)
    *ctx.out << "  Active target is now default.\n";
}

}  // namespace

std::unique_ptr<cli::Command> newTargetsCmd(const std::string& kind) {
  auto cmd = std::make_unique<cli::Command>("targets", "List deployment targets in .talvostate");
  cmd->args = cli::ArgsRule::none();
  auto o = std::make_shared<KindOptions>(KindOptions{kind});
  cmd->run = [o](cli::Invocation& inv) { runTargets(inv.ctx, *o, inv.args); };
  return cmd;
}

std::unique_ptr<cli::Command> newSetTargetCmd(const std::string& kind) {
  auto cmd = std::make_unique<cli::Command>("set-target <name>", "Set the active deployment target");
  cmd->args = cli::ArgsRule::exactly(1);
  auto o = std::make_shared<KindOptions>(KindOptions{kind});
  cmd->run = [o](cli::Invocation& inv) { runSetTarget(inv.ctx, *o, inv.args); };
  return cmd;
}

std::unique_ptr<cli::Command> newUnlinkCmd(const std::string& kind) {
  auto cmd = std::make_unique<cli::Command>("unlink", "Unlink a deployment target from this directory");
  cmd->args = cli::ArgsRule::none();
  cmd->longHelp =
      "Removes the selected deployment target from .talvostate.\n\n"
      "After unlinking, the next init for that target will prompt you to create or\n"
      "select a resource again. The resource itself is not deleted from Talvo — only the\n"
      "local link is removed.\n\n"
      "Use --all to remove the entire .talvostate file and unlink every target.";
  auto o = std::make_shared<UnlinkOptions>();
  o->kind = kind;
  cmd->boolFlag("force", "", &o->force, "Skip confirmation prompt");
  cmd->boolFlag("all", "", &o->all, "Remove the entire .talvostate file and unlink all targets");
  addTargetFlag(*cmd, &o->target);
  cmd->run = [o](cli::Invocation& inv) { runUnlink(inv.ctx, *o, inv.args); };
  return cmd;
}

}  // namespace dz::commands
