/*
 * Splits an origin remote into a web base URL and a repository slug. parseCICDRemote first
 * rewrites the scp-like form as an ssh URL, so one parser and one set of checks serve both, then
 * derives the base from the host and lets gitURL replace it. Whether the forge counts as GitLab
 * decides which path segments belong to the slug.
 */
#include "deploy/pipeline/remote.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "base/error.hpp"
#include "base/strings.hpp"
#include "http/url_parts.hpp"

namespace dz::deploy {

namespace {

constexpr const char* kBadOrigin = "origin must be an HTTPS or SSH repository URL";
constexpr const char* kBadGitURL = "--git-url must be an HTTPS web URL without credentials, query or fragment";

// The path goes into every address built from the web base as written:
// blanks and control characters in it would end or split a request line.
bool hasBlankOrControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

// Admits ports and bracketed IPv6 addresses; an empty field does not match.
bool hostFieldAllowed(const std::string& hostField) {
  static const RE2 re(R"([a-zA-Z0-9.\-:\[\]]+)");
  return RE2::FullMatch(hostField, re);
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The first character may not be a dot or hyphen, which refuses ".." and names that look like
// options. An empty segment, as in "a//b", fails too.
bool segmentAllowed(const std::string& s) {
  static const RE2 re(R"([a-zA-Z0-9_][a-zA-Z0-9_.-]*)");
  return RE2::FullMatch(s, re);
}

std::vector<std::string> joinTail(const std::vector<std::string>& v, size_t from) {
  return std::vector<std::string>(v.begin() + static_cast<long>(from), v.end());
}

}  // namespace

CICDRepository parseCICDRemote(std::string_view origin, std::string_view gitURL, std::string_view providerHint) {
  std::string text(origin);
  if (text.find("://") == std::string::npos) {
    if (size_t at = text.find('@'); at != std::string::npos) text = text.substr(at + 1);
    size_t colon = text.find(':');
    if (colon == std::string::npos) throw Error(kBadOrigin);
    text = "ssh://" + text.substr(0, colon) + "/" + text.substr(colon + 1);
  }
  URLParts u;
  if (!parseURL(text, u) || u.hostname.empty() || !hostFieldAllowed(u.hostField) ||
      (u.scheme != "https" && u.scheme != "ssh") || u.hasQuery || u.hasFragment)
    throw Error(kBadOrigin);

  std::string path = u.path;
  if (endsWith(path, ".git")) path.resize(path.size() - 4);
  std::vector<std::string> segments = split(trimSlashes(path), '/');
  if (segments.size() < 2) throw Error("origin must include owner/repository");
  for (const auto& s : segments)
    if (!segmentAllowed(s)) throw Error("invalid repository path");

  std::string webHost;
  if (u.scheme == "https") {
    webHost = u.hostField;
  } else {
    // The SSH port is left out, as it says nothing about the web port. A colon left in the host
    // name means IPv6, which needs brackets in a URL.
    webHost = u.hostname == hosts::kBitbucketAltSSH ? std::string(hosts::kBitbucketWeb) : u.hostname;
    if (webHost.find(':') != std::string::npos) webHost = "[" + webHost + "]";
  }
  CICDRepository repo{"https://" + webHost, ""};

  const bool gitlab = toLower(u.hostname) == hosts::kGitLab || providerHint == "gitlab";
  // Leading segments are the forge's sub-path: "/forge/team/app" adds "/forge" to the base and
  // leaves "team/app" as the slug.
  if (!gitlab && segments.size() > 2)
    repo.BaseURL += "/" + join(std::vector<std::string>(segments.begin(), segments.end() - 2), "/");

  if (!gitURL.empty()) {
    URLParts g;
    if (!parseURL(gitURL, g) || g.scheme != "https" || g.hostname.empty() || !hostFieldAllowed(g.hostField) ||
        g.hasUser || g.hasQuery || g.hasFragment || hasBlankOrControl(g.rest))
      throw Error(kBadGitURL);
    std::string base = "https://" + g.hostField + g.rest;
    while (!base.empty() && base.back() == '/') base.pop_back();
    repo.BaseURL = base;
    std::string prefix = trimSlashes(g.path);
    // An HTTPS origin on the same host repeats the web sub-path, which is not part of the GitLab
    // slug: with base path "git", "git/team/app" becomes "team/app". The added "/" keeps "git"
    // from matching "github/app".
    if (gitlab && u.scheme == "https" && u.hostField == g.hostField && !prefix.empty()) {
      std::string joined = join(segments, "/");
      if (!startsWith(joined, prefix + "/")) throw Error("origin is outside --git-url path");
      auto inner = split(joined.substr(prefix.size() + 1), '/');
      if (inner.size() < 2) throw Error("origin must include group/project");
      segments = inner;
    }
  }

  // The subtraction cannot wrap, because segments holds at least two entries on each path to here.
  repo.Slug = gitlab ? join(segments, "/") : join(joinTail(segments, segments.size() - 2), "/");
  return repo;
}

}  // namespace dz::deploy
