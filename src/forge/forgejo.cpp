/*
 * Maps each client call to JSON requests under /api/v1 of one server. The public methods build an
 * API path, escaping the parts that come from outside, and pass it to request(), which adds the
 * prefix and turns a status outside 2xx into ForgejoAPIError. No state passes from one call to the
 * next, so they can run in any order.
 */
#include "forge/forgejo.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "base/strings.hpp"
#include "forge/github.hpp"
#include "forge/json_api.hpp"

namespace dz::forge {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
// An answer is decoded from at most this many bytes; a longer one is cut
// and then fails to decode rather than filling memory.
constexpr size_t kMaxAnswer = size_t{1} << 20;
constexpr int kRunnersPerPage = 50;
constexpr int kMaxRunnerPages = 1000;

// "/repos/<owner>/<repository>" with both parts escaped as path segments;
// throws unless the slug is exactly two non-empty parts.
std::string repoPath(std::string_view slug) {
  auto parts = split(slug, '/');
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) throw Error("expected owner/repository");
  return "/repos/" + forgejoPathSegment(parts[0]) + "/" + forgejoPathSegment(parts[1]);
}

}  // namespace

ForgejoRunner forgejoRunnerFromJSON(const json::Value& v) {
  ForgejoRunner r;
  if (!v.isObject()) return r;
  if (const json::Value* id = v.find("id"); id && id->isNumber()) {
    // The ID is read from the number's text as an integer, with no double in between, so values
    // above 2^53 keep their digits. One that does not fit int64_t leaves ID at 0.
    const std::string& t = id->asNumber().text();
    std::from_chars(t.data(), t.data() + t.size(), r.ID);
  }
  r.Name = stringMember(v, "name");
  r.Status = stringMember(v, "status");
  if (const json::Value* labels = v.find("labels"); labels && labels->isArray())
    for (const auto& l : labels->asArray())
      if (l.isString()) r.Labels.push_back(l.asString());
  return r;
}

// `path` is passed without std::move because the shownText argument reads it too, and the order in
// which arguments are evaluated is unspecified.
ForgejoAPIError::ForgejoAPIError(int status, std::string method, std::string path)
    : ForgeAPIError("Forgejo", status, std::move(method), path, shownText(path)) {}

std::string forgejoPathSegment(std::string_view s) { return http::pathSegment(s); }

ForgejoClient::ForgejoClient(std::string_view baseURL, std::string token)
    : client_(forgeAPIClient(baseURL, std::move(token), kTimeout, kMaxAnswer, "Authorization", "token ")) {}

void ForgejoClient::request(std::string_view method, const std::string& path, const http::Query& query,
                            const json::Value* body, json::Value* out) const {
  requestJSON(
      client_, method, "/api/v1" + path, query, body, out,
      [&](int status) { throw ForgejoAPIError(status, std::string(method), path); },
      fmt::format("decode Forgejo answer to {} {}", method, shownText(path)));
}

std::string ForgejoClient::GetUser() const {
  json::Value v;
  request("GET", "/user", {}, nullptr, &v);
  std::string login = stringMember(v, "login");
  // stringMember gives an empty string for a missing login, so an answer that decodes but names no
  // user fails here.
  if (login.empty()) throw Error("Forgejo returned an empty user login");
  return login;
}

void ForgejoClient::SetRepoSecret(std::string_view slug, std::string_view name, std::string_view value) const {
  const json::Value body = json::Object{{"data", std::string(value)}};
  request("PUT", repoPath(slug) + "/actions/secrets/" + forgejoPathSegment(name), {}, &body);
}

std::vector<ForgejoRunner> ForgejoClient::ListRepoRunners(std::string_view slug) const {
  const std::string path = repoPath(slug) + "/actions/runners";
  std::vector<ForgejoRunner> out;
  for (int page = 1; page <= kMaxRunnerPages; ++page) {
    json::Value answer;
    request("GET", path,
            {{"limit", std::to_string(kRunnersPerPage)}, {"page", std::to_string(page)}, {"visible", "true"}}, nullptr,
            &answer);
    if (!answer.isArray()) throw Error("decode Forgejo runners: expected a JSON array");
    // Only an empty page ends the listing, not a short one, so a server that caps `limit` below 50
    // still gets read to the end. 120 runners at 50 a page arrive as 50, 50 and 20, and page 4
    // stops the loop.
    if (answer.asArray().empty()) return out;
    for (const auto& v : answer.asArray()) out.push_back(forgejoRunnerFromJSON(v));
  }
  // Throwing keeps a partial list from passing as complete.
  throw Error("Forgejo runner pagination exceeded 1000 pages");
}

}  // namespace dz::forge
