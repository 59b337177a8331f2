#pragma once
// `pages list`, `info`, `files` and `delete`.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace dz::commands::pages {

// A delete path: cleaned, "/" for the whole page; a path that leaves the
// page root is refused. An explicitly given blank path is refused too,
// rather than read as "everything".
std::string cleanPageDeletePath(std::string_view path);
// No paths means the whole page; repeats are dropped.
std::vector<std::string> normalizeDeletePaths(const std::vector<std::string>& paths);
// A directory of the page to list; "" for the root.
std::string cleanPageListPath(std::string_view path);

void runPageDelete(const Context& ctx, const std::string& target, const std::vector<std::string>& paths, bool force);

}  // namespace dz::commands::pages
