#include "commands/cicd/provider.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/cicd/bitbucket_provider.hpp"
#include "commands/cicd/forgejo_provider.hpp"
#include "commands/cicd/github_provider.hpp"
#include "commands/cicd/gitlab_provider.hpp"

namespace dz::commands::cicd {

namespace {

constexpr const char* kBadOrigin = "origin must be an HTTPS or SSH repository URL";
constexpr const char* kBadGitURL = "--git-url must be an HTTPS web URL without credentials, query or fragment";
constexpr size_t kFrontPageLimit = 1 << 20;

// The parts of a URL that remote parsing looks at.
struct URLParts {
  std::string scheme;     // lower case
  bool hasUser = false;   // user name (and password) present
  std::string hostField;  // host with optional port, IPv6 brackets kept
  std::string hostname;   // host without port and brackets
  std::string rest;       // everything after the host field, as written
  std::string path;       // percent-decoded
  bool hasQuery = false;
  bool hasFragment = false;
};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool percentDecode(std::string_view in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    int hi = i + 1 < in.size() ? hexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? hexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

bool allDigits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// scheme://[user[:password]@]host[:port][/path][?query][#fragment]
bool parseURL(std::string_view text, URLParts& u) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  std::string_view scheme = text.substr(0, sep);
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && (i == 0 || !other)) return false;
  }
  u.scheme = toLower(scheme);
  std::string_view after = text.substr(sep + 3);
  size_t authEnd = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, authEnd);
  u.rest = std::string(authEnd == std::string_view::npos ? "" : after.substr(authEnd));
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    authority = authority.substr(at + 1);
  }
  u.hostField = std::string(authority);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    u.hostname = std::string(authority.substr(1, close - 1));
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port = tail.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos && authority.find(':', colon + 1) != std::string_view::npos) return false;
    u.hostname = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (!allDigits(port)) return false;

  std::string_view rest = u.rest;
  size_t hash = rest.find('#');
  u.hasFragment = hash != std::string_view::npos;
  rest = rest.substr(0, hash);
  size_t q = rest.find('?');
  u.hasQuery = q != std::string_view::npos;
  return percentDecode(rest.substr(0, q), u.path);
}

// The path goes into every address built from the web base as written:
// blanks and control characters in it would end or split a request line.
bool hasBlankOrControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
}

bool hostFieldAllowed(const std::string& hostField) {
  static const RE2 re(R"([a-zA-Z0-9.\-:\[\]]+)");
  return RE2::FullMatch(hostField, re);
}

std::string trimSlashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool segmentAllowed(const std::string& s) {
  static const RE2 re(R"([a-zA-Z0-9_][a-zA-Z0-9_.-]*)");
  return RE2::FullMatch(s, re);
}

std::vector<std::string> joinTail(const std::vector<std::string>& v, size_t from) {
  return std::vector<std::string>(v.begin() + static_cast<long>(from), v.end());
}

// The few entities that matter in meta attributes, plus numeric ones.
std::string decodeEntities(std::string_view s) {
  static const std::map<std::string, std::string, std::less<>> named{
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    size_t semi = s[i] == '&' ? s.find(';', i + 1) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    if (auto it = named.find(name); it != named.end()) {
      out += it->second;
      i = semi;
      continue;
    }
    if (name.size() >= 2 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      std::string_view digits = name.substr(hex ? 2 : 1);
      unsigned long cp = 0;
      bool ok = !digits.empty();
      for (char c : digits) {
        int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (d < 0 || cp > 0x10FFFF) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
      }
      if (ok && cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
        if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x800) {
          out += static_cast<char>(0xC0 | (cp >> 6));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
          out += static_cast<char>(0xE0 | (cp >> 12));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (cp >> 18));
          out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i = semi;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool isControl(int cp) { return (cp >= 0 && cp <= 31) || (cp >= 127 && cp <= 159); }

// Builds the provider of a table row.
std::unique_ptr<CICDProvider> buildProvider(std::string_view row, const CICDRepository& repo) {
  if (row == "github") return std::make_unique<GitHubCICDProvider>();
  if (row == "gitlab") return std::make_unique<GitLabCICDProvider>(repo);
  if (row == "bitbucket") return std::make_unique<BitbucketCICDProvider>(repo);
  return std::make_unique<ForgejoCICDProvider>(repo.BaseURL);
}

}  // namespace

std::vector<CICDTrigger> actionsTriggers() {
  return {{"push", "On every push to the deployment branch"}, {"release", "On published release events"}};
}

std::vector<CICDTrigger> tagTriggers() {
  return {{"push", "On every push to the deployment branch"}, {"tags", "On pushed Git tags"}};
}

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
    webHost = u.hostname == hosts::kBitbucketAltSSH ? std::string(hosts::kBitbucketWeb) : u.hostname;
    if (webHost.find(':') != std::string::npos) webHost = "[" + webHost + "]";
  }
  CICDRepository repo{"https://" + webHost, ""};

  const bool gitlab = toLower(u.hostname) == hosts::kGitLab || providerHint == "gitlab";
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
    if (gitlab && u.scheme == "https" && u.hostField == g.hostField && !prefix.empty()) {
      std::string joined = join(segments, "/");
      if (!startsWith(joined, prefix + "/")) throw Error("origin is outside --git-url path");
      auto inner = split(joined.substr(prefix.size() + 1), '/');
      if (inner.size() < 2) throw Error("origin must include group/project");
      segments = inner;
    }
  }

  repo.Slug = gitlab ? join(segments, "/") : join(joinTail(segments, segments.size() - 2), "/");
  return repo;
}

std::unique_ptr<CICDProvider> selectCICDProvider(const Context& ctx, const CICDRepository& repo,
                                                 std::string_view providerName) {
  const bool any = providerName.empty() || providerName == "auto";
  struct Row {
    std::string_view name;
    bool namedWithoutDetection;
    std::function<bool()> detect;
  };
  auto hostOf = [](const std::string& base) {
    URLParts u;
    return parseURL(base, u) ? toLower(u.hostname) : std::string();
  };
  const Row rows[] = {
      {"gitlab", true, [&] { return hostOf(repo.BaseURL) == hosts::kGitLab; }},
      {"bitbucket", false, [&] { return repo.BaseURL == "https://" + std::string(hosts::kBitbucketWeb); }},
      {"github", false, [&] { return repo.BaseURL == "https://" + std::string(hosts::kGitHubWeb); }},
      {"forgejo", true, [&] { return DetectForgejo(ctx, repo.BaseURL); }},
  };
  for (const auto& row : rows) {
    if (!any && providerName != row.name) continue;
    if (providerName == row.name && row.namedWithoutDetection) return buildProvider(row.name, repo);
    bool found = false;
    try {
      found = row.detect();
    } catch (...) {
      std::string cause = errorMessage(std::current_exception());
      throw Error(fmt::format("detect {}: {} (use --provider with --git-url if needed)", row.name, cause),
                  std::current_exception());
    }
    if (found) return buildProvider(row.name, repo);
  }
  throw Error(
      "unsupported CI provider or forge; use --provider github, --provider forgejo, --provider gitlab or "
      "--provider bitbucket");
}

std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = ctx.env;
  spec.cwd = ctx.cwd;
  spec.captureStdout = true;
  spec.captureStderr = true;
  ProcessResult r;
  try {
    r = ctx.processes->run(spec);
  } catch (...) {
    rethrowWithContext(std::string(what));
  }
  if (r.exitCode != 0) throw Error(fmt::format("{}: exit status {}", what, r.exitCode));
  return r.out;
}

DetectedRepository detectCICDProvider(const Context& ctx, const SetupCICDOpts& opts) {
  DetectedRepository d;
  d.repo = parseCICDRemote(trimSpace(gitOutput(ctx, {"remote", "get-url", "origin"}, "read git origin")), opts.GitURL,
                           opts.Provider);
  d.provider = selectCICDProvider(ctx, d.repo, opts.Provider);
  return d;
}

http::Client forgeHTTPClient(std::string_view baseURL, std::string token, std::string tokenPrefix) {
  http::ClientOptions o;
  o.timeout = std::chrono::seconds(30);
  o.maxResponseBytes = kFrontPageLimit;
  if (tokenPrefix.empty()) {
    o.tokenHeader.clear();
  } else {
    o.tokenHeader = "Authorization";
    o.tokenPrefix = std::move(tokenPrefix);
  }
  return http::Client(baseURL, std::move(token), o);
}

bool DetectForgejo(const Context&, std::string_view baseURL) {
  auto client = forgeHTTPClient(baseURL);
  auto r = client.exchange("GET", "/", {}, http::RequestBody(), {{"Accept", "text/html"}}, "");
  if (r.status != 200) throw Error(fmt::format("forge detection: HTTP {}", r.status));
  return hasForgejoMetadata(r.body);
}

bool hasForgejoMetadata(std::string_view page) {
  std::string text(page.substr(0, kFrontPageLimit));
  static const RE2 comment(R"((?s)<!--.*?-->)");
  RE2::GlobalReplace(&text, comment, "");
  static const RE2 meta(R"((?is)(<meta\s+[^>]*>))");
  static const RE2 attr(R"re((?is)([a-z-]+)\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))re");
  re2::StringPiece in(text);
  re2::StringPiece tag;
  while (RE2::FindAndConsume(&in, meta, &tag)) {
    std::map<std::string, std::string> attrs;
    re2::StringPiece t(tag);
    re2::StringPiece name, dq, sq, bare;
    while (RE2::FindAndConsume(&t, attr, &name, &dq, &sq, &bare)) {
      re2::StringPiece v = dq.data() ? dq : sq.data() ? sq : bare;
      attrs[toLower(std::string_view(name.data(), name.size()))] =
          toLower(decodeEntities(std::string_view(v.data(), v.size())));
    }
    const std::string& n = attrs["name"];
    const std::string& content = attrs["content"];
    if (n == "author" && startsWith(trimSpace(content), "forgejo")) return true;
    if (n == "keywords") {
      for (const auto& item : split(content, ','))
        if (trimSpace(item) == "forgejo") return true;
    }
  }
  return false;
}

std::string cicdTargetSuffix(std::string_view target) {
  std::string out;
  for (unsigned char c : target) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')
      out += static_cast<char>(c);
    else
      out += fmt::format("_{:02X}", c);
  }
  return out;
}

std::string cicdPullEndpointSecret(std::string_view target) {
  if (target.empty() || target == "default") return "PULL_ENDPOINT";
  std::string suffix;
  for (char c : cicdTargetSuffix(target)) {
    if (c == '-')
      suffix += "_2D";
    else
      suffix += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return "PULL_ENDPOINT_" + suffix;
}

std::string yamlString(std::string_view s) { return json::write(json::Value(std::string(s))); }

std::string indentCICDScript(std::string_view script, int spaces) {
  const std::string pad(static_cast<size_t>(spaces), ' ');
  std::string out = pad;
  for (char c : script) {
    out += c;
    if (c == '\n') out += pad;
  }
  return out;
}

void validateCICDRunnerLabel(std::string_view label) {
  bool bad = trimSpace(label).empty() || label.find("${{") != std::string_view::npos;
  for (size_t i = 0; !bad && i < label.size();) {
    int cp = decodeRune(label, i);
    bad = isControl(cp);
  }
  if (bad) throw Error("runner label must be nonempty and contain no control characters or workflow expressions");
}

void validateCICDImage(std::string_view image) {
  static const RE2 re(R"([a-z0-9][a-z0-9.-]*(?::[0-9]+)?/[a-z0-9][a-z0-9._/-]*)");
  std::string s(image);
  if (!RE2::FullMatch(s, re) || endsWith(s, "/") || s.find("//") != std::string::npos)
    throw Error("--image must be a fully qualified lowercase registry/namespace/image without a tag or digest");
  auto parts = split(s, '/');
  const std::string& host = parts.front();
  if (host.find('.') == std::string::npos && host.find(':') == std::string::npos && host != "localhost")
    throw Error(
        fmt::format("image must start with a registry hostname, for example {}/namespace/image", hosts::kDockerHub));
  for (size_t i = 1; i < parts.size(); ++i)
    if (parts[i] == "." || parts[i] == "..") throw Error("invalid image path");
}

}  // namespace dz::commands::cicd
