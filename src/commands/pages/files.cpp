// `pages files [path]`: the files of a page's directory.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "api/pages.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/units.hpp"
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

// The JSON form keeps size as the raw value, while the table formats it for reading.
json::Object fileEntryJSON(const api::PageFileEntry& e) {
  return json::Object{
      {"modified_at", e.ModifiedAt}, {"name", e.Name}, {"path", e.Path}, {"size", e.Size}, {"type", e.Type}};
}

// Cleans and checks the path and IDs first, so bad input fails before configuration is loaded or a
// request is made. Then it finds the page, fetches the listing and prints it as JSON or as a
// table.
void runFiles(const Context& ctx, const PageLookupOptions& o, const std::vector<std::string>& args) {
  // Without an argument the path is empty, and the listing is requested with that empty path.
  std::string dir = args.empty() ? "" : cleanPageListPath(args[0]);
  // The check runs on the cleaned path, the same text that is sent later, so a path that leads out
  // of the page is refused locally.
  if (pagePathEscapesRoot(dir)) throw Error(fmt::format("path {} escapes the page root", quote(dir)));
  requireNonNegativeIDs(o.pageID, o.companyID);
  auto cc = loadConfigAndClient(ctx);
  companyPage cp = resolvePage(ctx, cc.client, o.target, o.companyID, o.pageID);
  api::PageFileList list = api::ListPageFiles(cc.client, cp.Company.ID, cp.Page.ID, dir, false);
  // Sorted before the output form is chosen, so JSON and table agree on the order: grouped by
  // type, then by name within a type. Entries equal in both keep the order in which they were
  // received.
  std::stable_sort(list.Entries.begin(), list.Entries.end(), [](const auto& a, const auto& b) {
    if (a.Type != b.Type) return a.Type < b.Type;
    return a.Name < b.Name;
  });
  if (o.json) {
    // An empty listing still prints an array, so scripts can parse the output without a special
    // case.
    json::Array entries;
    for (const auto& e : list.Entries) entries.push_back(fileEntryJSON(e));
    *ctx.out << json::pretty(json::Value(std::move(entries))) << '\n';
    return;
  }
  // Cells are matched to headings by position, so a new column has to be added at the same place
  // in both.
  std::vector<term::TableRow> rows;
  for (const auto& e : list.Entries)
    rows.push_back({cyanCell(e.Name), e.Type, formatByteCount(e.Size), e.ModifiedAt, e.Path});
  term::renderTable(*ctx.out, term::boldHeader({"NAME", "TYPE", "SIZE", "MODIFIED", "PATH"}), rows);
}

}  // namespace

std::unique_ptr<cli::Command> NewPageFilesCmd() {
  auto cmd = std::make_unique<cli::Command>("files [path]", "List files on a Talvo Pages site");
  cmd->args = cli::ArgsRule::atMost(1);
  // One options object serves the lookup flags, the JSON switch and the target; the callback's
  // copy of the pointer keeps it alive until the command runs.
  auto opts = std::make_shared<PageLookupOptions>();
  addPageLookupFlags(*cmd, *opts);
  cmd->boolFlag("json", "", &opts->json, "Output as JSON");
  addTargetFlag(*cmd, &opts->target);
  cmd->run = [opts](cli::Invocation& inv) { runFiles(inv.ctx, *opts, inv.args); };
  return cmd;
}

}  // namespace dz::commands::pages
