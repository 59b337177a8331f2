#include "commands/pages/talvoignore.hpp"

#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz::commands::pages {

namespace {

std::string slashes(std::string_view p) {
  std::string s(p);
  for (auto& c : s)
    if (c == '\\') c = '/';
  return s;
}

// The parent in the sense of a slash path: "a/b" -> "a", "a" -> ".".
std::string parentPath(std::string_view p) {
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return cleanSlashPath(p.substr(0, slash + 1));
}

// Reads the whole file without following it into a FIFO forever.
bool readIgnoreFile(const std::string& shown, const std::filesystem::path& path, std::string& out, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    err = errno;
    return false;
  }
  out.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      throw Error(fmt::format("read {}: read {}: {}", shown, shown, std::strerror(e)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    std::string_view part = p.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string cleanRelativePagePath(std::string_view p) {
  std::string s = slashes(p);
  size_t b = s.find_first_not_of('/');
  s = b == std::string::npos ? std::string() : s.substr(b);
  if (s.empty() || s == ".") return "";
  s = cleanSlashPath(s);
  return s == "." ? "" : s;
}

std::string ignoreGlobToRegexp(std::string_view glob) {
  std::string out;
  for (size_t i = 0; i < glob.size();) {
    if (glob.compare(i, 3, "**/") == 0) {
      out += "(?:.*/)?";
      i += 3;
    } else if (glob.compare(i, 2, "**") == 0) {
      out += ".*";
      i += 2;
    } else if (glob[i] == '*') {
      out += "[^/]*";
      ++i;
    } else if (glob[i] == '?') {
      out += "[^/]";
      ++i;
    } else {
      if (std::strchr("\\.+*?()|[]{}^$", glob[i]) != nullptr) out += '\\';
      out += glob[i];
      ++i;
    }
  }
  return out;
}

talvoIgnoreMatcher newTalvoIgnoreMatcher(std::string_view content) {
  talvoIgnoreMatcher m;
  for (const auto& raw : split(content, '\n')) {
    std::string_view l = raw;
    while (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::string line = trimSpace(l);
    if (line.empty() || line.front() == '#') continue;
    talvoIgnorePattern p;
    if (line.size() >= 2 && line[0] == '\\' && line[1] == '#') line.erase(0, 1);
    if (!line.empty() && line.front() == '!') {
      p.negate = true;
      line = trimSpace(std::string_view(line).substr(1));
    }
    if (line.empty()) continue;
    p.anchored = line.front() == '/';
    size_t b = line.find_first_not_of('/');
    line = b == std::string::npos ? std::string() : line.substr(b);
    if (!line.empty() && line.back() == '/') p.dirOnly = true;
    while (!line.empty() && line.back() == '/') line.pop_back();
    if (line.empty()) continue;
    line = cleanSlashPath(slashes(line));
    if (line == ".") continue;
    p.hasSlash = line.find('/') != std::string::npos;
    RE2::Options opts;
    opts.set_log_errors(false);
    opts.set_case_sensitive(true);
    auto re = std::make_shared<const RE2>("^" + ignoreGlobToRegexp(line) + "$", opts);
    if (!re->ok()) throw Error(fmt::format("parse ignore pattern {}: {}", quote(l), re->error()));
    p.pattern = std::move(line);
    p.re = std::move(re);
    m.patterns.push_back(std::move(p));
  }
  return m;
}

talvoIgnoreMatcher loadTalvoIgnore(const Context& ctx, const std::string& path, bool givenExplicitly) {
  if (path.empty()) return {};
  std::string content;
  int err = 0;
  if (readIgnoreFile(path, ctx.resolve(path), content, err)) return newTalvoIgnoreMatcher(content);
  if (err == ENOENT && !givenExplicitly) return {};
  throw Error(fmt::format("read {}: open {}: {}", path, path, std::strerror(err)));
}

talvoIgnoreMatcher withDefaultIgnores(talvoIgnoreMatcher user) {
  talvoIgnoreMatcher m = newTalvoIgnoreMatcher(".git/\n.env\n.env.*\n");
  for (auto& p : user.patterns) m.patterns.push_back(std::move(p));
  return m;
}

bool matchesOne(const talvoIgnorePattern& p, std::string_view path) {
  if (p.anchored || p.hasSlash) return RE2::PartialMatch(path, *p.re);
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (RE2::PartialMatch(path.substr(start, slash - start), *p.re)) return true;
    start = slash + 1;
  }
  return false;
}

bool matches(const talvoIgnorePattern& p, std::string_view relPath, bool isDir) {
  if (!p.dirOnly) return matchesOne(p, relPath);
  if (isDir && matchesOne(p, relPath)) return true;
  for (std::string parent = parentPath(relPath); parent != "." && parent != "/"; parent = parentPath(parent))
    if (matchesOne(p, parent)) return true;
  return false;
}

bool Ignored(const talvoIgnoreMatcher* m, std::string_view relPath, bool isDir) {
  if (!m) return false;
  std::string path = cleanRelativePagePath(relPath);
  if (path.empty()) return false;
  // RE2 never matches a byte that is not UTF-8; as a replacement character
  // it is one character that "*" and "?" take like any other.
  path = toValidUTF8(path);
  bool ignored = false;
  for (const auto& p : m->patterns)
    if (matches(p, path, isDir)) ignored = !p.negate;
  return ignored;
}

}  // namespace dz::commands::pages
