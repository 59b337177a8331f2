#include "commands/pages/listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/strings.hpp"
#include "base/units.hpp"
#include "commands/common/binding.hpp"
#include "commands/pages/resolve.hpp"
#include "commands/pages/talvoignore.hpp"
#include "term/color.hpp"

namespace dz::commands::pages {

namespace {

std::string slashes(std::string_view p) {
  std::string s(p);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string withoutLeadingSlashes(const std::string& s) {
  size_t b = s.find_first_not_of('/');
  return b == std::string::npos ? std::string() : s.substr(b);
}

}  // namespace

bool pagePathEscapesRoot(const std::string& p) { return p == ".." || startsWith(p, "../"); }

std::string pageUsedText(const api::Page& p) { return p.UsedBytes ? formatByteCount(*p.UsedBytes) : "-"; }

term::TableCell cyanCell(std::string text) {
  return term::TableCell(std::move(text), [](std::string_view s) { return term::cyan(s); });
}

void addPageLookupFlags(cli::Command& cmd, PageLookupOptions& o) {
  cmd.idFlag("page-id", "", &o.pageID, "Page ID (defaults to .talvostate)", cli::Command::IdCheck::ByCommand);
  cmd.idFlag("company-id", "", &o.companyID, "Company ID (only needed with --page-id when not cached)",
             cli::Command::IdCheck::ByCommand);
}

companyPage lookUpPage(const Context& ctx, const PageLookupOptions& o) {
  requireNonNegativeIDs(o.pageID, o.companyID);
  auto cc = loadConfigAndClient(ctx);
  return resolvePage(ctx, cc.client, o.target, o.companyID, o.pageID);
}

std::string cleanPageDeletePath(std::string_view path) {
  std::string s = slashes(trimSpace(path));
  // A blank path usually comes from an unset variable; reading it as "the
  // whole page" would delete everything the user meant to keep.
  if (s.empty())
    throw Error(fmt::format("path {} is blank; pass \"/\" (or no path at all) to delete all content", quote(path)));
  if (s == "/") return "/";
  s = cleanSlashPath(withoutLeadingSlashes(s));
  if (s == ".") return "/";
  if (pagePathEscapesRoot(s)) throw Error(fmt::format("path {} escapes the page root", quote(s)));
  return s;
}

std::vector<std::string> normalizeDeletePaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return {"/"};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& p : paths) {
    std::string c = cleanPageDeletePath(p);
    if (seen.insert(c).second) out.push_back(std::move(c));
  }
  return out;
}

std::string cleanPageListPath(std::string_view path) {
  std::string s = slashes(trimSpace(path));
  if (s.empty() || s == "/") return "";
  s = cleanSlashPath(withoutLeadingSlashes(s));
  return s == "." ? "" : s;
}

}  // namespace dz::commands::pages
