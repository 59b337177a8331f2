/*
 * Reads the user and project from a GitLab server and writes CI/CD variables through its v4 API.
 * Each method builds a path and goes through request(), which throws GitLabAPIError for a status
 * outside 2xx; SetVariable relies on that error to tell a missing variable from other failures.
 */
#include "forge/gitlab.hpp"

#include <fmt/format.h>

#include <chrono>

#include "forge/json_api.hpp"

namespace dz::forge {

namespace {

constexpr auto kTimeout = std::chrono::seconds(30);
// GitLab's answers here are small; a longer one is cut and then fails to
// decode rather than filling memory.
constexpr size_t kMaxAnswer = size_t{4} << 20;

}  // namespace

GitLabAPIError::GitLabAPIError(int status, std::string method, std::string path)
    : ForgeAPIError("GitLab", status, std::move(method), path, path) {}

std::string gitlabPathSegment(std::string_view s) { return http::pathSegment(s); }

GitLabClient::GitLabClient(std::string_view baseURL, std::string token)
    : client_(forgeAPIClient(baseURL, std::move(token), kTimeout, kMaxAnswer, "PRIVATE-TOKEN")) {}

void GitLabClient::request(std::string_view method, const std::string& path, const json::Value* body,
                           json::Value* out) const {
  // SetVariable's paths carry a query; errors name the path without it.
  const std::string shown(withoutQuery(path));
  requestJSON(
      client_, method, "/api/v4" + path, {}, body, out,
      [&](int status) { throw GitLabAPIError(status, std::string(method), shown); },
      fmt::format("decode GitLab answer to {} {}", method, shown));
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
  // Unlike the username above, a missing prefix is returned as an empty string, which the caller
  // has to handle.
  return stringMember(v, "container_registry_image_prefix");
}

void GitLabClient::SetVariable(const std::string& projectPath, const std::string& key, const std::string& value,
                               bool masked) const {
  // The whole project path becomes one segment, group/app turning into group%2Fapp, the form
  // GitLab accepts in place of a numeric ID.
  const std::string collection = "/projects/" + gitlabPathSegment(projectPath) + "/variables";
  const std::string one =
      collection + "/" + gitlabPathSegment(key) + "?" + http::encodeQuery({{"filter[environment_scope]", "*"}});
  // Members in alphabetical order of their keys.
  json::Value body = json::Object{
      {"environment_scope", "*"},   {"key", key},  {"masked", masked},
      {"protected", false},         {"raw", true}, {"value", value},
      {"variable_type", "env_var"},
  };
  // PUT only updates and POST only creates, so a lookup decides between them. Only a 404 means
  // that the variable is absent; any other status is rethrown before anything is written.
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
