#pragma once
// The ignore file of `pages push` (".talvoignore"): gitignore-style glob
// lines, the last matching line wins, "!" re-includes, a trailing "/"
// names directories only, a leading "/" (or any inner "/") anchors the
// pattern at the upload root.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace re2 {
class RE2;
}

namespace dz::commands::pages {

struct talvoIgnorePattern {
  std::string pattern;  // normalised glob, "/" separators, no leading/trailing "/"
  bool negate = false;
  bool dirOnly = false;
  bool anchored = false;
  bool hasSlash = false;
  std::shared_ptr<const re2::RE2> re;  // "^" + glob translation + "$"
};

struct talvoIgnoreMatcher {
  std::vector<talvoIgnorePattern> patterns;
};

// Parses the file's content; a pattern that does not compile fails it.
talvoIgnoreMatcher newTalvoIgnoreMatcher(std::string_view content);
// Reads `path` (relative to the working directory). A missing file is an
// empty matcher unless it was named explicitly.
talvoIgnoreMatcher loadTalvoIgnore(const Context& ctx, const std::string& path, bool givenExplicitly);

// What a page push never publishes unless the ignore file re-includes it
// with a "!" line: repository internals and environment files, which hold
// history and secrets that do not belong on a public site.
inline constexpr const char* kDefaultIgnoreRule = ".git/, .env, .env.*";
// `user` with the default exclusions placed before its own lines.
talvoIgnoreMatcher withDefaultIgnores(talvoIgnoreMatcher user);

// Whether the path (relative to the upload root) is excluded. A null
// matcher ignores nothing.
bool Ignored(const talvoIgnoreMatcher* m, std::string_view relPath, bool isDir);
bool matches(const talvoIgnorePattern& p, std::string_view relPath, bool isDir);
bool matchesOne(const talvoIgnorePattern& p, std::string_view path);

// "**/" -> "(?:.*/)?", "**" -> ".*", "*" -> "[^/]*", "?" -> "[^/]",
// everything else literal.
std::string ignoreGlobToRegexp(std::string_view glob);

// Lexical clean of a slash path: "//" collapse, "." vanish, ".." cancel
// the element before them; "" becomes ".".
std::string cleanSlashPath(std::string_view p);
// "\" -> "/", no leading "/", cleaned; "" for the root.
std::string cleanRelativePagePath(std::string_view p);

}  // namespace dz::commands::pages
