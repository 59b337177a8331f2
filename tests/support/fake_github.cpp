/*
 * Plays the sign-in and the secret storage of GitHub around a key pair made at construction. A
 * token becomes accepted through addToken or by completing the device flow, and the user and
 * secret endpoints then check it through loginOf. A client fetches the published key, seals a
 * value with it and PUTs the result, which the handler opens so that tests can compare plain text.
 * Handlers and setters share their state under one mutex; the key pair needs none, as it does not
 * change after construction.
 */
#include "support/fake_github.hpp"

#include <sodium.h>

#include <stdexcept>

#include "base/strings.hpp"

namespace dz::testing {

namespace {

std::string base64(const unsigned char* data, size_t n) {
  // The length macro includes the terminating NUL that sodium_bin2base64 writes, and the last
  // resize drops it: 32 bytes need a 45-byte buffer and give 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::map<std::string, std::string> parseForm(const std::string& body) {
  std::map<std::string, std::string> out;
  // Splitting comes before decoding, so an escaped & or = inside a value is not taken for a
  // separator. Pairs without = are dropped, and a repeated key keeps its last value.
  for (const auto& pair : split(body, '&')) {
    auto eq = pair.find('=');
    if (eq == std::string::npos) continue;
    out[percentDecode(pair.substr(0, eq), true)] = percentDecode(pair.substr(eq + 1), true);
  }
  return out;
}

}  // namespace

FakeGitHub::FakeGitHub() {
  // Must precede key generation. A repeated call returns 1, so only a negative result is a failure
  // and several fakes can live in one process.
  if (sodium_init() < 0) throw std::runtime_error("libsodium init failed");
  crypto_box_keypair(pk_, sk_);
  // Kept apart from pk_ so that setPublicKey changes only what clients are given, while open()
  // goes on using the real pair.
  publishedKey_ = base64(pk_, sizeof pk_);
  install();
}

void FakeGitHub::addToken(const std::string& token, const std::string& login) {
  std::lock_guard lock(mu_);
  tokens_[token] = login;
}

void FakeGitHub::setDeviceFlow(DeviceFlow flow) {
  std::lock_guard lock(mu_);
  flow_ = std::move(flow);
}

void FakeGitHub::setPublicKey(const std::string& keyBase64) {
  std::lock_guard lock(mu_);
  publishedKey_ = keyBase64;
}

std::string FakeGitHub::publicKey() const {
  std::lock_guard lock(mu_);
  return publishedKey_;
}

void FakeGitHub::setSecretStatus(int status) {
  std::lock_guard lock(mu_);
  // Stays in force for later PUTs until it is set again; 0 restores the choice between 201 and
  // 204.
  secretStatus_ = status;
}

std::map<std::string, std::string> FakeGitHub::secrets(const std::string& slug) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(slug);
  return it == secrets_.end() ? std::map<std::string, std::string>{} : it->second;
}

std::optional<std::string> FakeGitHub::open(const std::string& sealedBase64) const {
  // Decoded data is never longer than its Base64 text, so this buffer is large enough.
  std::string sealed(sealedBase64.size(), '\0');
  size_t len = 0;
  // The length check guards the subtraction below: len is unsigned and would wrap for a box
  // shorter than crypto_box_SEALBYTES.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(sealed.data()), sealed.size(), sealedBase64.data(),
                        sealedBase64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len < crypto_box_SEALBYTES)
    return std::nullopt;
  // A sealed box is 48 bytes longer than its message, so 53 bytes open to 5 and exactly 48 to an
  // empty string.
  std::string plain(len - crypto_box_SEALBYTES, '\0');
  if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()),
                           reinterpret_cast<const unsigned char*>(sealed.data()), len, pk_, sk_) != 0)
    return std::nullopt;
  return plain;
}

std::string FakeGitHub::loginOf(const RecordedRequest& r) const {
  auto auth = r.header("Authorization");
  if (!auth || !startsWith(*auth, "Bearer ")) return "";
  // Locks mu_ itself, so handlers must call this before taking the lock. An unknown token and one
  // with an empty login both yield "", which the handlers answer with 401.
  std::lock_guard lock(mu_);
  auto it = tokens_.find(auth->substr(7));
  return it == tokens_.end() ? "" : it->second;
}

void FakeGitHub::install() {
  using R = const FakeRequest&;
  const auto badCredentials = [] { return FakeResponse::json(json::Object{{"message", "Bad credentials"}}, 401); };

  http_.route("POST", "/login/device/code", [this](R) {
    std::lock_guard lock(mu_);
    if (!flow_.codeAnswer.empty()) return FakeResponse::text(200, flow_.codeAnswer, "application/json");
    return FakeResponse::json(json::Object{{"device_code", flow_.deviceCode},
                                           {"user_code", flow_.userCode},
                                           {"verification_uri", flow_.verificationURI},
                                           {"expires_in", json::Number(std::to_string(flow_.expiresIn))},
                                           {"interval", json::Number(std::to_string(flow_.interval))}});
  });

  http_.route("POST", "/login/oauth/access_token", [this](R r) {
    auto form = parseForm(r.req.body);
    std::lock_guard lock(mu_);
    // Checked first, so a poll with the wrong device code does not use up a queued answer.
    if (form["device_code"] != flow_.deviceCode)
      return FakeResponse::json(json::Object{{"error", "bad_verification_code"}});
    if (!flow_.pollAnswers.empty()) {
      // Each poll takes one queued answer: with two queued, the third poll gets the access token.
      std::string answer = flow_.pollAnswers.front();
      flow_.pollAnswers.pop_front();
      return FakeResponse::text(200, answer, "application/json");
    }
    // Registered only now, so unless a test added it, the token is not accepted before the polling
    // has succeeded.
    tokens_[flow_.accessToken] = flow_.deviceLogin;
    return FakeResponse::json(
        json::Object{{"access_token", flow_.accessToken}, {"token_type", "bearer"}, {"scope", "repo,read:packages"}});
  });

  http_.route("GET", "/user", [this, badCredentials](R r) {
    std::string login = loginOf(r.req);
    if (login.empty()) return badCredentials();
    return FakeResponse::json(json::Object{{"login", login}, {"id", json::Number("1")}});
  });

  http_.route("GET", "/repos/{owner}/{repo}/actions/secrets/public-key", [this, badCredentials](R r) {
    if (loginOf(r.req).empty()) return badCredentials();
    std::lock_guard lock(mu_);
    return FakeResponse::json(json::Object{{"key_id", keyID()}, {"key", publishedKey_}});
  });

  http_.route("PUT", "/repos/{owner}/{repo}/actions/secrets/{name}", [this, badCredentials](R r) {
    if (loginOf(r.req).empty()) return badCredentials();
    json::Value body;
    try {
      body = r.req.json();
    } catch (...) {
      return FakeResponse::json(json::Object{{"message", "Problems parsing JSON"}}, 400);
    }
    const json::Value* value = body.find("encrypted_value");
    const json::Value* key = body.find("key_id");
    // Only the key id is compared. A value sealed with some other key passes here and is stored as
    // undecryptable.
    if (!value || !value->isString() || !key || !key->isString() || key->asString() != keyID())
      return FakeResponse::json(json::Object{{"message", "Invalid request"}}, 422);
    auto plain = open(value->asString());
    std::lock_guard lock(mu_);
    auto& repo = secrets_[r.param("owner") + "/" + r.param("repo")];
    // Read before the assignment, which would make the name exist in every case.
    bool existed = repo.count(r.param("name")) > 0;
    repo[r.param("name")] = plain ? *plain : "<undecryptable>";
    // A forced status changes only the answer; the secret has been stored by then, even for an
    // error status.
    int status = secretStatus_ != 0 ? secretStatus_ : existed ? 204 : 201;
    return FakeResponse::empty(status);
  });
}

}  // namespace dz::testing
