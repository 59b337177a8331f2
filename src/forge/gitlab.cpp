#include "forge/gitlab.hpp"

#include <fmt/format.h>

#include <chrono>

namespace dz::forge {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
// GitLab's answers here are small; a longer one is cut and then fails to
// decode rather than filling memory.
constexpr size_t kMaxAnswer = size_t{4} << 20;

const std::string& stringMember(const json::Value& v, std::string_view name) {
  static const std::string empty;
  if (!v.isObject()) return empty;
  const json::Value* m = v.find(name);
  return m && m->isString() ? m->asString() : empty;
}

}  // namespace

GitLabAPIError::GitLabAPIError(int status, std::string method, std::string path)
    : Error(fmt::format("GitLab API {} {}: HTTP {}", method, path, status)),
      status_(status),
      method_(std::move(method)),
      path_(std::move(path)) {}

std::string gitlabPathSegment(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (kept) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

GitLabClient::GitLabClient(std::string_view baseURL, std::string token)
    : client_([&] {
        http::ClientOptions o;
        o.timeout = kTimeout;
        o.tokenHeader = "PRIVATE-TOKEN";
        o.maxResponseBytes = kMaxAnswer;
        return http::Client(baseURL, std::move(token), o);
      }()) {}

void GitLabClient::request(std::string_view method, const std::string& path, const json::Value* body,
                           json::Value* out) const {
  const std::string full = "/api/v4" + path;
  http::Result r = body ? client_.exchange(method, full, {}, json::write(*body), {}, "application/json")
                        : client_.exchange(method, full, {}, http::RequestBody(), {}, "");
  if (r.status < 200 || r.status > 299)
    throw GitLabAPIError(r.status, std::string(method), path.substr(0, path.find('?')));
  if (out)
    *out = withContext(fmt::format("decode GitLab answer to {} {}", method, path.substr(0, path.find('?'))),
                       [&] { return json::parse(r.body); });
}

std::string GitLabClient::GetUser() const {
  json::Value v;
  request("GET", "/user", nullptr, &v);
  std::string name = stringMember(v, "username");
  if (name.empty()) throw Error("GitLab returned an empty username");
  return name;
}

std::string GitLabClient::GetProject(const std::string& projectPath) const {
  json::Value v;
  request("GET", "/projects/" + gitlabPathSegment(projectPath), nullptr, &v);
  return stringMember(v, "container_registry_image_prefix");
}

void GitLabClient::SetVariable(const std::string& projectPath, const std::string& key, const std::string& value,
                               bool masked) const {
  const std::string collection = "/projects/" + gitlabPathSegment(projectPath) + "/variables";
  const std::string one =
      collection + "/" + gitlabPathSegment(key) + "?" + http::encodeQuery({{"filter[environment_scope]", "*"}});
  // Members in alphabetical order of their keys.
  json::Value body = json::Object{
      {"environment_scope", "*"},   {"key", key},  {"masked", masked},
      {"protected", false},         {"raw", true}, {"value", value},
      {"variable_type", "env_var"},
  };
  bool exists = true;
  try {
    request("GET", one);
  } catch (const GitLabAPIError& e) {
    if (e.status() != 404) throw;
    exists = false;
  }
  if (exists)
    request("PUT", one, &body);
  else
    request("POST", collection, &body);
}

}  // namespace dz::forge
