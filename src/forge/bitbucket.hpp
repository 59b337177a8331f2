#pragma once
// Bitbucket Cloud's REST API for `stacks setup-cicd`: the repository, its
// pipeline variables and the self-hosted runners. Every request carries
// the API token as a bearer token and stays inside the configured API
// base (the `next` links of paged answers included), so the token never
// reaches another origin. Answers are cut at 4 MiB.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/json.hpp"
#include "http/client.hpp"

namespace dz::forge {

// Bitbucket Packages, the workspaces' own container registry.
inline constexpr std::string_view kBitbucketPackagesHost = "crg.apkg.io";
// Where Atlassian accounts create their API tokens.
inline constexpr std::string_view kAtlassianIdentityHost = "id.atlassian.com";
inline constexpr std::string_view kBitbucketAPIPath = "/2.0";

struct BitbucketVariable {
  std::string Type;
  std::string UUID;
  std::string Key;
  std::string Value;
  bool Secured = false;
};

struct BitbucketRunner {
  std::string UUID;
  std::string Name;
  std::vector<std::string> Labels;
  std::string Stage;  // state.stage, e.g. ONLINE
};

// The runners found and the failures of the listings that did not finish
// (empty when both did).
struct BitbucketRunnerList {
  std::vector<BitbucketRunner> Runners;
  std::string Error;
};

// A variable and a runner of the API's listings; members missing or of
// another type read as empty.
BitbucketVariable bitbucketVariableFromJSON(const json::Value& v);
BitbucketRunner bitbucketRunnerFromJSON(const json::Value& v);

// What a request for `target` (an API path, or a full URL such as a
// `next` link) asks of the API at `apiBase`: only a target within the
// base's scheme, host and path, without user information or dot segments,
// is allowed.
struct BitbucketTarget {
  std::string path;          // raw path
  std::string pathAndQuery;  // raw path and query, no fragment
};
BitbucketTarget bitbucketRequestTarget(const std::string& apiBase, std::string_view target);

// The REST API base for the context: the API host followed by "/2.0".
std::string bitbucketAPIBase(const Context& ctx);

// "repositories/<workspace>/<repository>", both escaped as path segments;
// throws unless the slug is exactly two non-empty parts.
std::string bitbucketRepoPath(std::string_view slug);

// A path segment with everything but unreserved characters
// percent-encoded.
std::string bitbucketPathSegment(std::string_view s);

class BitbucketClient {
 public:
  BitbucketClient(std::string apiBaseURL, std::string token);

  // One request to a path below the API base, or to an absolute URL that
  // must lie inside it. The answer of a 2xx status is decoded into
  // *result when given; any other status fails.
  void request(std::string_view method, std::string_view target, const json::Value* body = nullptr,
               json::Value* result = nullptr) const;

  // The repository's main branch.
  std::string GetRepository(std::string_view slug) const;
  std::vector<BitbucketVariable> ListVariables(std::string_view slug) const;
  // Creates or updates each variable by key, always secured.
  void SetVariables(std::string_view slug, const std::map<std::string, std::string>& values) const;
  // The repository's runners, then the workspace's, each once.
  BitbucketRunnerList ListRunners(std::string_view slug) const;

 private:
  std::string base_;
  http::Client client_;

  // Calls `each` with every item of a paged listing, page by page; throws
  // when a `next` link is left after 1000 pages.
  void forEachPage(const std::string& first, const std::function<void(const json::Value&)>& each) const;
};

}  // namespace dz::forge
