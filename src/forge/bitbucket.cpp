#include "forge/bitbucket.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "base/json_decode.hpp"
#include "base/strings.hpp"
#include "forge/github.hpp"
#include "forge/json_api.hpp"
#include "http/client.hpp"

namespace dz::forge {

namespace {

constexpr size_t kMaxAnswer = size_t{4} << 20;
constexpr auto kTimeout = std::chrono::seconds(30);
constexpr int kMaxPages = 1000;
constexpr const char* kOutside = "Bitbucket API URL outside configured API origin refused";

class PaginationExceeded : public Error {
 public:
  PaginationExceeded() : Error("Bitbucket pagination exceeded 1000 pages") {}
};

// scheme://[userinfo@]host[:port][path][?query][#fragment], as written.
struct SplitURL {
  std::string scheme;  // lower case
  bool hasUser = false;
  std::string host;          // host field, lower case
  std::string path;          // raw path
  std::string pathAndQuery;  // raw path and query, no fragment
};

bool splitURL(std::string_view text, SplitURL& u) {
  size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  u.scheme = toLower(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return false;
  u.host = toLower(authority);
  rest = rest.substr(0, rest.find('#'));
  u.pathAndQuery = std::string(rest);
  u.path = std::string(rest.substr(0, rest.find('?')));
  return true;
}

bool hasScheme(std::string_view target) {
  size_t sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0) return false;
  for (char c : target.substr(0, sep))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  return true;
}

// "." and ".." segments would be resolved away by the transport and could
// climb out of the API path.
bool hasDotSegment(std::string_view path) {
  for (const auto& seg : split(path, '/')) {
    std::string s = toLower(seg);
    if (s == "." || s == ".." || s == "%2e" || s == "%2e%2e" || s == ".%2e" || s == "%2e.") return true;
  }
  return false;
}

std::string trimTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string text(const json::Value* v) { return v && v->isString() ? v->asString() : ""; }

}  // namespace

BitbucketVariable bitbucketVariableFromJSON(const json::Value& v) {
  BitbucketVariable out;
  out.Type = text(v.find("type"));
  out.UUID = text(v.find("uuid"));
  out.Key = text(v.find("key"));
  out.Value = text(v.find("value"));
  const json::Value* secured = v.find("secured");
  out.Secured = secured && secured->isBool() && secured->asBool();
  return out;
}

BitbucketRunner bitbucketRunnerFromJSON(const json::Value& v) {
  BitbucketRunner out;
  out.UUID = text(v.find("uuid"));
  out.Name = text(v.find("name"));
  if (const json::Value* labels = v.find("labels"); labels && labels->isArray())
    for (const auto& l : labels->asArray())
      if (l.isString()) out.Labels.push_back(l.asString());
  if (const json::Value* state = v.find("state"); state && state->isObject()) out.Stage = text(state->find("stage"));
  return out;
}

std::string bitbucketAPIBase(const Context& ctx) {
  return trimTrailingSlash(ctx.addresses.bitbucketAPI) + std::string(kBitbucketAPIPath);
}

std::string bitbucketPathSegment(std::string_view s) { return http::pathSegment(s); }

std::string bitbucketRepoPath(std::string_view slug) {
  auto parts = split(slug, '/');
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) throw Error("expected workspace/repository");
  return "repositories/" + bitbucketPathSegment(parts[0]) + "/" + bitbucketPathSegment(parts[1]);
}

namespace {

SplitURL parsedBase(const std::string& base) {
  SplitURL u;
  if (!splitURL(base, u)) throw Error("invalid Bitbucket API URL " + quote(base));
  return u;
}

// A client for the API's origin. It joins the origin with the path as
// written, so what is requested is exactly what request() checked; it
// never follows redirects, so the token stays with this origin.
http::Client originClient(const SplitURL& base, std::string token) {
  return forgeAPIClient(base.scheme + "://" + base.host, std::move(token), kTimeout, kMaxAnswer, "Authorization",
                        "Bearer ");
}

}  // namespace

BitbucketTarget bitbucketRequestTarget(const std::string& apiBase, std::string_view target) {
  const SplitURL base = parsedBase(apiBase);
  // A `next` link is outside text: blanks or control characters in it
  // could split the request line.
  for (unsigned char c : target)
    if (c <= 0x20 || c == 0x7F) throw Error("invalid Bitbucket API URL " + shownText(target));
  std::string url(target);
  if (!hasScheme(target)) {
    std::string_view rel = target;
    while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
    url = trimTrailingSlash(apiBase) + "/" + std::string(rel);
  }
  SplitURL t;
  const std::string basePath = trimTrailingSlash(base.path);
  if (!splitURL(url, t) || t.scheme != base.scheme || t.host != base.host || t.hasUser ||
      !startsWith(t.path, basePath + "/") || hasDotSegment(t.path))
    throw Error(kOutside);
  return {t.path, t.pathAndQuery};
}

BitbucketClient::BitbucketClient(std::string apiBaseURL, std::string token)
    : base_(std::move(apiBaseURL)), client_(originClient(parsedBase(base_), std::move(token))) {}

void BitbucketClient::request(std::string_view method, std::string_view target, const json::Value* body,
                              json::Value* result) const {
  const BitbucketTarget t = bitbucketRequestTarget(base_, target);
  requestJSON(
      client_, method, t.pathAndQuery, {}, body, result,
      [&](int status) { throw ForgeAPIError("Bitbucket", status, std::string(method), t.path, shownText(t.path)); },
      "decode Bitbucket answer");
}

std::string BitbucketClient::GetRepository(std::string_view slug) const {
  json::Value repo;
  request("GET", bitbucketRepoPath(slug), nullptr, &repo);
  if (!repo.isObject()) throw Error("decode Bitbucket repository: expected a JSON object");
  const json::Value* main = repo.find("mainbranch");
  return main && main->isObject() ? text(main->find("name")) : "";
}

void BitbucketClient::forEachPage(const std::string& first, const std::function<void(const json::Value&)>& each) const {
  std::string next = first;
  for (int page = 0; page < kMaxPages && !next.empty(); ++page) {
    json::Value answer;
    request("GET", next, nullptr, &answer);
    if (!answer.isObject()) throw Error("decode Bitbucket page: expected a JSON object");
    if (const json::Value* values = answer.find("values"); values && values->isArray())
      for (const auto& v : values->asArray()) each(v);
    next = text(answer.find("next"));
  }
  if (!next.empty()) throw PaginationExceeded();
}

std::vector<BitbucketVariable> BitbucketClient::ListVariables(std::string_view slug) const {
  std::vector<BitbucketVariable> out;
  forEachPage(bitbucketRepoPath(slug) + "/pipelines_config/variables?pagelen=100",
              [&](const json::Value& v) { out.push_back(bitbucketVariableFromJSON(v)); });
  return out;
}

void BitbucketClient::SetVariables(std::string_view slug, const std::map<std::string, std::string>& values) const {
  const std::vector<BitbucketVariable> existing = ListVariables(slug);
  const std::string path = bitbucketRepoPath(slug) + "/pipelines_config/variables";
  for (const auto& entry : values) {
    // Named, not bound: clang before 16 cannot capture structured bindings.
    const std::string& key = entry.first;
    const std::string& value = entry.second;
    json::Value body = json::Object{{"type", "pipeline_variable"}, {"key", key}, {"value", value}, {"secured", true}};
    auto found = std::find_if(existing.begin(), existing.end(), [&](const auto& v) { return v.Key == key; });
    if (found == existing.end()) {
      request("POST", path, &body);
      continue;
    }
    if (found->UUID.empty()) throw Error(fmt::format("Bitbucket variable {} has no UUID", key));
    request("PUT", path + "/" + bitbucketPathSegment(found->UUID), &body);
  }
}

BitbucketRunnerList BitbucketClient::ListRunners(std::string_view slug) const {
  const std::string workspace = split(slug, '/').front();
  const std::string listings[] = {
      bitbucketRepoPath(slug) + "/pipelines-config/runners?pagelen=100",
      "workspaces/" + bitbucketPathSegment(workspace) + "/pipelines-config/runners?pagelen=100",
  };
  BitbucketRunnerList out;
  std::vector<std::string> errors;
  std::set<std::string> seen;
  for (const auto& first : listings) {
    // A failed listing keeps what it found; only runaway paging fails all.
    try {
      forEachPage(first, [&](const json::Value& v) {
        BitbucketRunner r = bitbucketRunnerFromJSON(v);
        if (seen.insert(r.UUID).second) out.Runners.push_back(std::move(r));
      });
    } catch (const PaginationExceeded&) {
      throw;
    } catch (const Error& e) {
      errors.push_back(e.what());
    }
  }
  out.Error = join(errors, "; ");
  return out;
}

}  // namespace dz::forge
