#pragma once
// GitHub for `stacks setup-cicd`: the OAuth device flow, the signed-in
// user, the repository's Actions public key and its encrypted secrets.
// Requests go through the HTTP transport with GitHub's
// headers; the base addresses come from the context (ctx.addresses).
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "config/config.hpp"
#include "http/client.hpp"

namespace dz::forge {

// The registry GitHub Actions pushes to and the platform pulls from.
inline constexpr std::string_view kGitHubRegistryHost = "ghcr.io";
// What setup-cicd asks for: repository secrets and package pulls.
inline constexpr std::string_view kGitHubScopes = "repo read:packages";

struct RepoPublicKey {
  std::string KeyID;
  std::string Key;  // Base64 of a 32-byte Curve25519 public key
};

// The public-key answer; found by argument-dependent lookup.
void fromJSON(const json::Value& v, RepoPublicKey& o);

class GitHubClient {
 public:
  GitHubClient(const Context& ctx, std::string token);

  // Any status comes back; only a request without an answer throws.
  http::Result doGH(std::string_view method, const std::string& path, const json::Value* body = nullptr) const;

  // The login of the token's user.
  std::string GetUser() const;
  RepoPublicKey GetRepoPublicKey(const std::string& owner, const std::string& repo) const;
  // 201 (created) and 204 (updated) are success; anything else fails.
  void SetRepoSecret(const std::string& owner, const std::string& repo, const std::string& name,
                     const std::string& encryptedValue, const std::string& keyID) const;

 private:
  http::Client client_;
};

// The device flow: shows the code to enter on GitHub and polls (through
// the context's clock) until the user has authorised it. Returns the token.
std::string githubDeviceAuth(const Context& ctx, std::string_view scopes);

// The stored token when GitHub still takes it; otherwise (unless noInput)
// a device flow whose token is verified and saved in the configuration.
struct GitHubLogin {
  std::string username;
  std::string token;
};
GitHubLogin githubAuthenticate(const Context& ctx, config::Config& cfg, bool noInput);

// A libsodium sealed box of `plain` for the Base64 public key, in Base64:
// the form GitHub takes for Actions secrets.
std::string encryptGitHubSecret(std::string_view publicKeyBase64, std::string_view plain);

// The program's OAuth application on GitHub (a build setting).
std::string_view githubOAuthClientID();

// Outside text for messages: control characters escaped, at most about
// 1 KiB shown.
std::string shownText(std::string_view s);

}  // namespace dz::forge
