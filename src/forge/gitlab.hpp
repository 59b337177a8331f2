#pragma once
// GitLab's REST API (v4) for `stacks setup-cicd`: the token's user, the
// project's container registry and its CI/CD variables. Works for the
// hosted service and for self-managed instances alike; requests go
// through the HTTP transport with GitLab's token header.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "forge/json_api.hpp"
#include "http/client.hpp"

namespace dz::forge {

// A status outside 200-299; path() is the API path without its query.
class GitLabAPIError : public ForgeAPIError {
 public:
  GitLabAPIError(int status, std::string method, std::string path);
};

// `s` as one URL path segment: everything but letters, digits and "-._~"
// percent-encoded, so a project path "grp/sub/app" stays one segment.
std::string gitlabPathSegment(std::string_view s);

class GitLabClient {
 public:
  // `baseURL` is the instance's web base (the API lives under /api/v4).
  GitLabClient(std::string_view baseURL, std::string token);

  const std::string& baseURL() const noexcept { return client_.baseURL(); }

  // One request to /api/v4 + path (a query after "?" is sent as written).
  // A 2xx answer is decoded into *out when given (at most 4 MiB are
  // read); any other status throws GitLabAPIError.
  void request(std::string_view method, const std::string& path, const json::Value* body = nullptr,
               json::Value* out = nullptr) const;

  // The token owner's user name.
  std::string GetUser() const;
  // The project's registry image prefix ("" when its registry is off).
  std::string GetProject(const std::string& projectPath) const;
  // Creates or updates a project variable for every environment, stored
  // raw (never expanded) and unprotected, so every branch and tag sees it.
  void SetVariable(const std::string& projectPath, const std::string& key, const std::string& value, bool masked) const;

 private:
  http::Client client_;
};

}  // namespace dz::forge
