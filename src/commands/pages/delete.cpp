// `pages delete [path...]`: removing some or all of a page's content.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/pages.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "commands/common/binding.hpp"
#include "commands/common/display.hpp"
#include "commands/pages/listing.hpp"
#include "commands/pages/pages.hpp"
#include "commands/pages/resolve.hpp"
#include "commands/pages/talvoignore.hpp"
#include "term/color.hpp"
#include "term/output.hpp"
#include "term/prompt.hpp"
#include "term/table.hpp"
#include "term/visible.hpp"

namespace dz::commands::pages {

namespace {

// Paths from the repeatable flag and the skip-confirmation switch, filled by the parser.
// Positional paths arrive separately and are joined in runDelete.
struct DeleteOptions {
  std::vector<std::string> paths;
  bool force = false;
  std::string target;
};

// Loads the page state and requires a configured page before creating the client, then asks for
// consent, deletes in one call and reports. An exception on the way skips the success message.
void runDelete(const Context& ctx, const DeleteOptions& o, const std::vector<std::string>& args) {
  // Flag paths come first and positional ones after them, so both ways of naming a path can be
  // mixed in one call.
  std::vector<std::string> paths = o.paths;
  paths.insert(paths.end(), args.begin(), args.end());
  auto st = loadPageState(ctx, o.target);
  requirePageConfigured(*st);
  auto cc = loadConfigAndClient(ctx);
  // The normalized list is what gets shown, counted and sent, so the user confirms exactly the
  // paths in the request.
  std::vector<std::string> list = normalizeDeletePaths(paths);
  // A list holding just "/" stands for the whole page and changes the wording of the warning and
  // the result, not the request.
  const bool everything = list.size() == 1 && list.front() == "/";
  auto& out = *ctx.out;
  if (!o.force) {
    if (everything) {
      out << fmt::format("This will delete all content from page {} (id={}).\n", quote(st->PageName), st->PageID);
    } else {
      out << fmt::format("This will delete {} path(s) from page {} (id={}):\n", list.size(), quote(st->PageName),
                         st->PageID);
      for (const auto& p : list) out << "  " << p << '\n';
    }
    // Flushed so that the warning is visible before the question waits for an answer.
    out.flush();
    // Declining is a normal outcome: it prints a note and returns without an error, before any
    // delete request.
    if (!term::AskYesNo(ctx, "Continue? [y/N] ", term::YesAnswers::ExactY, "--force")) {
      out << "Aborted.\n";
      return;
    }
  }
  withContext("delete page files", [&] { api::DeletePageFiles(cc.client, st->CompanyID, st->PageID, list); });
  if (everything)
    out << fmt::format("{} Deleted all content from page {}.\n", term::okLabel(), quote(st->PageName));
  else
    out << fmt::format("{} Deleted {} path(s) from page {}.\n", term::okLabel(), list.size(), quote(st->PageName));
}

}  // namespace

std::unique_ptr<cli::Command> NewPageDeleteCmd() {
  auto cmd = std::make_unique<cli::Command>("delete [path...]", "Delete content from a Talvo Pages site");
  // Shared with the run callback, because the flags write into it through pointers after this
  // function has returned.
  auto opts = std::make_shared<DeleteOptions>();
  cmd->stringListFlag("path", "", &opts->paths, "Path to delete (repeatable); omit to delete all content");
  cmd->boolFlag("force", "", &opts->force, "Skip confirmation prompt");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) { runDelete(inv.ctx, *opts, inv.args); };
  return cmd;
}

}  // namespace dz::commands::pages
