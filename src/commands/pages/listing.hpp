#pragma once
// What `pages list`, `info`, `files` and `delete` share: page paths
// cleaned, the page looked up from flags or state, and table cells.
#include <string>
#include <string_view>
#include <vector>

#include "api/records.hpp"
#include "base/context.hpp"
#include "cli/command.hpp"
#include "commands/pages/resolve.hpp"
#include "term/table.hpp"

namespace dz::commands::pages {

// A delete path: cleaned, "/" for the whole page; a path that leaves the
// page root is refused. An explicitly given blank path is refused too,
// rather than read as "everything".
std::string cleanPageDeletePath(std::string_view path);
// No paths means the whole page; repeats are dropped.
std::vector<std::string> normalizeDeletePaths(const std::vector<std::string>& paths);
// A directory of the page to list; "" for the root.
std::string cleanPageListPath(std::string_view path);

// ".." or below it.
bool pagePathEscapesRoot(const std::string& path);

// The page's used storage, "-" when unknown.
std::string pageUsedText(const api::Page& p);
term::TableCell cyanCell(std::string text);

// --page-id and --company-id (the command adds --target and --json).
struct PageLookupOptions {
  std::string target;
  long long pageID = 0;
  long long companyID = 0;
  bool json = false;
};
void addPageLookupFlags(cli::Command& cmd, PageLookupOptions& o);
// The page the flags name, or the target's.
companyPage lookUpPage(const Context& ctx, const PageLookupOptions& o);

}  // namespace dz::commands::pages
