#pragma once
// The REST API (v1) of a self-hosted Forgejo server for `stacks
// setup-cicd`: the token's user, repository Actions secrets and the
// repository's registered runners. Every request carries the personal
// access token as "Authorization: token <token>" and goes to the server's
// own API under its web base; redirects are never followed, so the token
// stays with that origin. Answers are cut at 1 MiB.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "forge/json_api.hpp"
#include "http/client.hpp"

namespace dz::forge {

// A status outside 200-299; path() is the API path without the base, the
// "/api/v1" prefix and the query.
class ForgejoAPIError : public ForgeAPIError {
 public:
  ForgejoAPIError(int status, std::string method, std::string path);
};

struct ForgejoRunner {
  int64_t ID = 0;
  std::string Name;
  std::string Status;
  std::vector<std::string> Labels;
};

// A runner of the API's listing; anything but an object, and members
// missing or of another type, read as empty.
ForgejoRunner forgejoRunnerFromJSON(const json::Value& v);

// `s` as one URL path segment: everything but letters, digits and "-._~"
// percent-encoded.
std::string forgejoPathSegment(std::string_view s);

class ForgejoClient {
 public:
  // `baseURL` is the server's web base (a port and a sub-path allowed);
  // the API lives under baseURL + "/api/v1".
  ForgejoClient(std::string_view baseURL, std::string token);

  const std::string& baseURL() const noexcept { return client_.baseURL(); }

  // One request to /api/v1 + path. The body, when given, goes out as
  // JSON; a 2xx answer is decoded into *out when given, any other status
  // throws ForgejoAPIError without reading the answer.
  void request(std::string_view method, const std::string& path, const http::Query& query = {},
               const json::Value* body = nullptr, json::Value* out = nullptr) const;

  // The login of the token's user.
  std::string GetUser() const;
  // Creates or replaces a repository Actions secret ("owner/repository").
  void SetRepoSecret(std::string_view slug, std::string_view name, std::string_view value) const;
  // The runners that the repository can use, in server order, page by
  // page (50 a page) until an empty page; more than 1000 pages fail.
  std::vector<ForgejoRunner> ListRepoRunners(std::string_view slug) const;

 private:
  http::Client client_;
};

}  // namespace dz::forge
