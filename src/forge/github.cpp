/*
 * Signs a user in to GitHub and prepares and stores encrypted Actions secrets. Sign-in first tries
 * the configured token, then falls back to the device flow, whose form posts go to the web host
 * while token-bearing calls go to the API host. For a secret, the repository's public key is
 * fetched, the value is sealed with it, and the result is sent with that key's ID. Outside text is
 * passed through shownText before it reaches a message or the terminal.
 */
#include "forge/github.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "base/json_decode.hpp"
#include "base/strings.hpp"
#include "forge/json_api.hpp"
#include "term/color.hpp"

#ifndef DZ_GITHUB_CLIENT_ID
#define DZ_GITHUB_CLIENT_ID "Ov23liDorezuzeCli001"
#endif

namespace dz::forge {

namespace {

struct DeviceCodeResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  long long ExpiresIn = 0;
  long long Interval = 0;
};

// Holds either outcome of a poll: the polling loop looks at Error first and takes AccessToken only
// when Error is empty.
struct DeviceTokenResponse {
  std::string AccessToken;
  std::string TokenType;
  std::string Scope;
  std::string Error;
  std::string ErrorDescription;
};

void fromJSON(const json::Value& v, DeviceCodeResponse& o) {
  json::Fields(v, "deviceCodeResponse")("device_code", o.DeviceCode)("user_code", o.UserCode)(
      "verification_uri", o.VerificationURI)("expires_in", o.ExpiresIn)("interval", o.Interval);
}

void fromJSON(const json::Value& v, DeviceTokenResponse& o) {
  json::Fields(v, "deviceTokenResponse")("access_token", o.AccessToken)("token_type", o.TokenType)("scope", o.Scope)(
      "error", o.Error)("error_description", o.ErrorDescription);
}

// Counts input bytes before escaping, so the text shown can be longer than this.
constexpr size_t kShownLimit = 1024;
// GitHub's answers are small; anything longer is cut.
constexpr size_t kMaxAnswer = 1 << 20;
constexpr auto kAPITimeout = std::chrono::seconds(30);
constexpr auto kDeviceTimeout = std::chrono::seconds(15);

// The device flow talks to GitHub's web host with forms and no token.
http::Client webClient(const Context& ctx) {
  return forgeAPIClient(ctx.addresses.githubWeb, "", kDeviceTimeout, kMaxAnswer, "");
}

// The fields travel in the request body, not the query, and the status is left unchecked for the
// caller.
http::Result postForm(const http::Client& c, const std::string& path, const http::Query& form) {
  return c.exchange("POST", path, {}, http::encodeQuery(form), {}, "application/x-www-form-urlencoded");
}

}  // namespace

// Found by argument-dependent lookup, so it lives beside the record.
void fromJSON(const json::Value& v, RepoPublicKey& o) {
  json::Fields(v, "repoPublicKey")("key_id", o.KeyID)("key", o.Key);
}

std::string shownText(std::string_view s) {
  bool cut = s.size() > kShownLimit;
  // Cutting before quoting keeps an escape sequence from being split; the next line then drops the
  // surrounding quotes.
  std::string q = quote(s.substr(0, kShownLimit));
  q = q.substr(1, q.size() - 2);
  return cut ? q + "…" : q;
}

std::string_view githubOAuthClientID() { return DZ_GITHUB_CLIENT_ID; }

GitHubClient::GitHubClient(const Context& ctx, std::string token)
    : client_(forgeAPIClient(ctx.addresses.githubAPI, std::move(token), kAPITimeout, kMaxAnswer, "Authorization",
                             "Bearer ")) {}

http::Result GitHubClient::doGH(std::string_view method, const std::string& path, const json::Value* body) const {
  return sendJSON(client_, method, path, {}, body,
                  {{"Accept", "application/vnd.github+json"}, {"X-GitHub-Api-Version", "2022-11-28"}});
}

std::string GitHubClient::GetUser() const {
  auto r = doGH("GET", "/user");
  if (r.status != 200)
    throw ForgeStatusError(r.status, fmt::format("GitHub /user returned {}: {}", r.status, shownText(r.body)));
  std::string login;
  try {
    auto v = json::parse(r.body);
    if (!v.isObject()) throw Error("expected a JSON object");
    // A missing or non-string login is left empty here and reported below as an empty login, not
    // as a parse failure.
    if (const auto* l = v.find("login"); l && l->isString()) login = l->asString();
  } catch (...) {
    rethrowWithContext("parse /user response");
  }
  if (login.empty()) throw Error("GitHub returned empty login");
  return login;
}

RepoPublicKey GitHubClient::GetRepoPublicKey(const std::string& owner, const std::string& repo) const {
  auto r = doGH("GET", fmt::format("/repos/{}/{}/actions/secrets/public-key", owner, repo));
  if (r.status != 200)
    throw ForgeStatusError(r.status, fmt::format("GitHub public-key returned {}: {}", r.status, shownText(r.body)));
  return withContext("parse public-key response", [&] { return json::decodeAs<RepoPublicKey>(r.body); });
}

void GitHubClient::SetRepoSecret(const std::string& owner, const std::string& repo, const std::string& name,
                                 const std::string& encryptedValue, const std::string& keyID) const {
  // The key ID must belong to the public key that sealed the value, since GitHub uses it to pick
  // the key for decryption.
  json::Value body = json::Object{{"encrypted_value", encryptedValue}, {"key_id", keyID}};
  auto r = doGH("PUT", fmt::format("/repos/{}/{}/actions/secrets/{}", owner, repo, name), &body);
  if (r.status != 201 && r.status != 204)
    throw ForgeStatusError(r.status, fmt::format("GitHub set-secret returned unexpected status {}", r.status));
}

std::string githubDeviceAuth(const Context& ctx, std::string_view scopes) {
  const http::Client web = webClient(ctx);
  const std::string clientID(githubOAuthClientID());

  http::Result codeAnswer;
  try {
    codeAnswer = postForm(web, "/login/device/code", {{"client_id", clientID}, {"scope", std::string(scopes)}});
  } catch (const http::TransportError&) {
    rethrowWithContext("device code request");
  }
  // The status is not consulted: an answer counts as good if it decodes and carries a device code,
  // and otherwise its body goes into the error.
  DeviceCodeResponse code;
  bool parsed = true;
  try {
    json::decode(codeAnswer.body, code);
  } catch (const Error&) {
    parsed = false;
  }
  if (!parsed || code.DeviceCode.empty()) throw Error("unexpected device code response: " + shownText(codeAnswer.body));

  *ctx.out << fmt::format("\n    Open {} and enter code: {}\n\n", term::cyan(shownText(code.VerificationURI)),
                          term::bold(shownText(code.UserCode)));
  *ctx.out << "    Waiting for authorization...\n";
  // Flushed because the loop below blocks, and the user needs the code before it starts waiting.
  ctx.out->flush();

  // A negative lifetime is treated as zero, which makes the first deadline check fail before
  // anything is polled.
  const auto deadline = ctx.clock->now() + std::chrono::seconds(std::max<long long>(code.ExpiresIn, 0));
  // At least five seconds between polls, also when the answer gives no interval and the field
  // stays 0.
  auto interval = std::chrono::seconds(std::max<long long>(code.Interval, 5));
  const http::Query poll{{"client_id", clientID},
                         {"device_code", code.DeviceCode},
                         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}};
  for (;;) {
    // Checked before the sleep, not after it. With a lifetime of 12 s, an interval of 5 s and
    // instant answers, polls happen at 5, 10 and 15 s, and the next check throws.
    if (ctx.clock->now() >= deadline) throw Error("timed out waiting for GitHub authorization");
    ctx.clock->sleep(interval);
    http::Result answer;
    try {
      answer = postForm(web, "/login/oauth/access_token", poll);
    } catch (const http::TransportError&) {
      // A lost connection or an unreadable answer only costs this one poll; the deadline still
      // ends the loop.
      continue;
    }
    DeviceTokenResponse t;
    try {
      json::decode(answer.body, t);
    } catch (const Error&) {
      continue;
    }
    if (t.Error.empty()) {
      if (!t.AccessToken.empty()) return t.AccessToken;
      continue;
    }
    if (t.Error == "authorization_pending") continue;
    if (t.Error == "slow_down") {
      // The longer interval stays for all later polls, so two such answers turn 5 s into 15 s.
      interval += std::chrono::seconds(5);
      continue;
    }
    if (t.Error == "expired_token") throw Error("device code expired — please try again");
    if (t.Error == "access_denied") throw Error("access denied by user");
    throw Error(fmt::format("GitHub auth error: {} — {}", shownText(t.Error), shownText(t.ErrorDescription)));
  }
}

GitHubLogin githubAuthenticate(const Context& ctx, config::Config& cfg, bool noInput) {
  // GetUser serves as the test of the stored token. Any Error it throws, including one for an
  // unreadable answer or an empty login, leads on to a new sign-in, or to the failure below when
  // input is not allowed.
  if (!cfg.GitHubToken.empty()) {
    try {
      return {GitHubClient(ctx, cfg.GitHubToken).GetUser(), cfg.GitHubToken};
    } catch (const Error&) {
      // A stale or revoked token: sign in again below.
    }
  }
  if (noInput) throw Error("GitHub authentication required; run setup-cicd interactively first");
  std::string token = githubDeviceAuth(ctx, kGitHubScopes);
  // Asked before saving, so a token that GitHub does not accept never replaces the stored one.
  std::string login = GitHubClient(ctx, token).GetUser();
  config::Update(ctx.env, [&](config::Config& c) { c.GitHubToken = token; });
  // The update above works on its own record, so the caller's copy is set separately to match.
  cfg.GitHubToken = token;
  return {login, token};
}

std::string encryptGitHubSecret(std::string_view publicKeyBase64, std::string_view plain) {
  if (sodium_init() < 0) throw Error("generate ephemeral key: libsodium could not be initialised");
  // Room for whatever the text decodes to, so a wrong length is reported
  // as such.
  std::vector<unsigned char> key(publicKeyBase64.size() + 1);
  size_t keyLen = 0;
  auto decode = [&](int variant) {
    return sodium_base642bin(key.data(), key.size(), publicKeyBase64.data(), publicKeyBase64.size(), nullptr, &keyLen,
                             nullptr, variant) == 0;
  };
  // Padded Base64 is tried first, then unpadded; each attempt writes key and keyLen afresh.
  if (!decode(sodium_base64_VARIANT_ORIGINAL) && !decode(sodium_base64_VARIANT_ORIGINAL_NO_PADDING))
    throw Error("decode public key: illegal base64 data");
  // crypto_box_seal takes no key length and reads exactly this many bytes, so a shorter key must
  // be refused before the call.
  if (keyLen != crypto_box_PUBLICKEYBYTES)
    throw Error(fmt::format("public key must be {} bytes, got {}", crypto_box_PUBLICKEYBYTES, keyLen));

  // crypto_box_seal: a fresh ephemeral key pair, the nonce from BLAKE2b of
  // both public keys, and XSalsa20-Poly1305 under the shared key.
  std::string sealed(plain.size() + crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), key.data()) != 0)
    throw Error("generate ephemeral key: sealing failed");
  // The encoded length includes a terminating NUL. A 10-byte value seals to 58 bytes, which need
  // 80 Base64 characters, so 81 are allocated and the last is dropped below.
  std::string out(sodium_base64_ENCODED_LEN(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace dz::forge
