#include "commands/upkeep/release_site.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "http/plain.hpp"

namespace dz::commands::upkeep {

namespace {

constexpr size_t kManifestBytes = 64;
constexpr size_t kChecksumListBytes = 64 * 1024;

#if defined(_WIN32)
constexpr const char* kOS = "windows";
constexpr const char* kExeSuffix = ".exe";
#elif defined(__APPLE__)
constexpr const char* kOS = "darwin";
constexpr const char* kExeSuffix = "";
#else
constexpr const char* kOS = "linux";
constexpr const char* kExeSuffix = "";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArch = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArch = "386";
#elif defined(__arm__)
constexpr const char* kArch = "arm";
#else
constexpr const char* kArch = "unknown";
#endif

http::PlainResponse smallGet(const ReleaseSite& site, const std::string& url, size_t maxBody) {
  http::PlainRequest req;
  req.url = url;
  req.timeout = site.limits.smallRequest;
  req.maxBody = maxBody;
  return http::plainRequest(req);
}

std::string trimSpace(std::string_view s) {
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string releaseExecutableName(const std::string& version) {
  return "dorezuze-" + version + "-" + kOS + "-" + kArch + kExeSuffix;
}

std::string fetchLatestVersion(const ReleaseSite& site) {
  http::PlainResponse resp = smallGet(site, site.manifestURL(), kManifestBytes);
  if (resp.status != 200) throw Error("server returned " + resp.statusText);
  return parseManifestVersion(resp.body);
}

std::string parseManifestVersion(std::string_view body) {
  std::string version = trimSpace(body);
  // The version becomes part of download addresses and is shown on the
  // terminal: only plain version characters are accepted.
  bool plain = !version.empty() && std::all_of(version.begin(), version.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
  });
  if (!plain) throw Error("invalid version " + quote(version));
  return version;
}

void downloadTo(const ReleaseSite& site, const std::string& url, const std::function<void(std::string_view)>& write,
                const CancelToken* cancel) {
  http::PlainRequest req;
  req.cancel = cancel;
  req.url = url;
  req.connectTimeout = site.limits.connect;
  req.idle = site.limits.idle;
  req.sink = write;
  http::PlainResponse resp = http::plainRequest(req);
  if (resp.status != 200) throw Error("server returned " + resp.statusText);
}

void verifyChecksum(const ReleaseSite& site, const std::string& listURL, const std::string& fileName,
                    const std::string& actualDigest) {
  http::PlainResponse resp = smallGet(site, listURL, kChecksumListBytes);
  if (resp.status != 200) throw Error("server returned " + resp.statusText);
  checkChecksumList(resp.body, fileName, actualDigest);
}

void checkChecksumList(std::string_view list, const std::string& fileName, const std::string& actualDigest) {
  for (const std::string& line : split(list, '\n')) {
    auto f = fields(line);
    if (f.size() != 2 || f[1] != fileName) continue;
    if (equalFoldASCII(f[0], actualDigest)) return;
    throw Error("expected " + std::string(f[0]) + ", got " + actualDigest);
  }
  throw Error("no checksum listed for " + fileName);
}

std::array<long long, 3> parseVersion(std::string_view text) {
  auto number = [](std::string_view part) -> long long {
    long long v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    return ec == std::errc() && p == part.data() + part.size() && !part.empty() ? v : 0;
  };
  std::array<long long, 3> out{0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    // The third part keeps any further dots (and then is no number).
    size_t dot = i < 2 ? text.find('.') : std::string_view::npos;
    out[i] = number(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

bool isNewer(std::string_view latest, std::string_view current) {
  auto l = parseVersion(latest);
  auto c = parseVersion(current);
  for (int i = 0; i < 3; ++i)
    if (l[i] != c[i]) return l[i] > c[i];
  return false;
}

}  // namespace dz::commands::upkeep
