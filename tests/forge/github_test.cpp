// The GitHub client: the device flow polled through a fake clock, the
// REST calls and their failures, and sealed secrets that the fake opens
// with its private key.
#include <gtest/gtest.h>

#include <sodium.h>

#include <sstream>

#include "forge/github.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_github.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_checks.hpp"

namespace dz::forge {
namespace {

using std::chrono::seconds;
using testing::errorOf;

// Drives the GitHub client against a local fake server and a fake clock, so polling takes no real
// time and the requests can be inspected afterwards. The constructor points both GitHub addresses
// at the one fake and keeps the configuration in a temporary home. A test scripts the fake first,
// then calls the client through the shared context, and last compares results, error texts,
// recorded sleeps and recorded requests. The context holds plain pointers to the output streams
// and shares the clock, so a test that replaces the clock has to update both.
class GitHubTest : public ::testing::Test {
 protected:
  GitHubTest() {
    ctx.out = &out;
    ctx.err = &err;
    ctx.clock = clock;
    ctx.addresses.githubAPI = gh.baseURL();
    ctx.addresses.githubWeb = gh.baseURL();
    // Saving a token writes the config file, so its path must lie in the temporary directory and
    // not in the home of whoever runs the tests.
    ctx.env.set("TALVO_CONFIG", (home / "config.json").string());
    ctx.env.set("HOME", home.path().string());
  }
  // Seconds of every sleep, in order.
  std::vector<long> sleeps() const {
    std::vector<long> s;
    for (auto d : clock->sleeps()) s.push_back(std::chrono::duration_cast<seconds>(d).count());
    return s;
  }

  // Members are built in this order before the constructor body uses them. The context comes last
  // because it points at the streams, which must outlive it.
  testing::FakeGitHub gh;
  testing::TempDir home;
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>();
  std::ostringstream out, err;
  Context ctx;
};

TEST_F(GitHubTest, DeviceFlowPollsUntilAuthorised) {
  testing::FakeGitHub::DeviceFlow flow;
  flow.interval = 3;  // raised to 5
  // None of these answers ends the polling, not even the one that is not JSON or the empty object.
  // When they run out, the fake grants the token.
  flow.pollAnswers = {R"({"error":"authorization_pending"})", "not json", R"({"error":"slow_down"})", R"({})",
                      R"({"error":"authorization_pending"})"};
  gh.setDeviceFlow(flow);
  EXPECT_EQ(githubDeviceAuth(ctx, kGitHubScopes), "gho_devicetoken");
  // Each poll is preceded by a sleep, so five answers and the final grant make six. The interval
  // starts at 5; "slow_down" is the third answer and adds 5, so the fourth sleep and those after
  // it take 10.
  EXPECT_EQ(sleeps(), (std::vector<long>{5, 5, 5, 10, 10, 10}));
  EXPECT_EQ(
      out.str(),
      "\n    Open https://github.com/login/device and enter code: WDJB-MJHT\n\n    Waiting for authorization...\n");

  auto code = gh.requests("POST", "/login/device/code").at(0);
  // The body is form-encoded: the space between the two scopes becomes "+" and the colon becomes
  // "%3A".
  EXPECT_EQ(code.body, "client_id=" + std::string(githubOAuthClientID()) + "&scope=repo+read%3Apackages");
  EXPECT_EQ(code.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(code.header("Accept"), "application/json");
  EXPECT_FALSE(code.header("Authorization"));
  EXPECT_FALSE(code.header("X-API-Key"));
  auto poll = gh.requests("POST", "/login/oauth/access_token").at(0);
  EXPECT_EQ(poll.body,
            "client_id=" + std::string(githubOAuthClientID()) +
                "&device_code=device-code-1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(githubOAuthClientID().size(), 20u);
}

TEST_F(GitHubTest, DeviceFlowFailures) {
  // Unlike a pending answer, each of these ends the flow at the first poll with its own message.
  struct Case {
    std::string answer;
    std::string error;
  } cases[] = {
      {R"({"error":"expired_token"})", "device code expired — please try again"},
      {R"({"error":"access_denied"})", "access denied by user"},
      {R"({"error":"unsupported_grant_type","error_description":"nope"})",
       "GitHub auth error: unsupported_grant_type — nope"},
  };
  for (const auto& c : cases) {
    testing::FakeGitHub::DeviceFlow flow;
    flow.pollAnswers = {c.answer};
    gh.setDeviceFlow(flow);
    EXPECT_EQ(errorOf([&] { githubDeviceAuth(ctx, kGitHubScopes); }), c.error);
  }

  testing::FakeGitHub::DeviceFlow pending;
  // An interval of 0 is raised to 5 s. After two sleeps 10 s have passed, which is under 12, so a
  // third follows; at 15 s the code has expired. Ten pending answers are more than the flow can
  // use up, so the time-out is what ends it.
  pending.expiresIn = 12;
  pending.interval = 0;
  for (int i = 0; i < 10; ++i) pending.pollAnswers.push_back(R"({"error":"authorization_pending"})");
  gh.setDeviceFlow(pending);
  // The old clock still lists the sleeps of the cases above. The context keeps its own pointer, so
  // it must be given the new clock as well.
  clock = std::make_shared<testing::FakeClock>();
  ctx.clock = clock;
  EXPECT_EQ(errorOf([&] { githubDeviceAuth(ctx, kGitHubScopes); }), "timed out waiting for GitHub authorization");
  EXPECT_EQ(sleeps(), (std::vector<long>{5, 5, 5}));

  testing::FakeGitHub::DeviceFlow broken;
  broken.codeAnswer = R"({"error":"bad \u001b[31m client"})";
  gh.setDeviceFlow(broken);
  EXPECT_EQ(errorOf([&] { githubDeviceAuth(ctx, kGitHubScopes); }),
            "unexpected device code response: {\\\"error\\\":\\\"bad \\\\u001b[31m client\\\"}");
}

TEST_F(GitHubTest, DeviceFlowKeepsPollingThroughNetworkErrors) {
  testing::FakeGitHub::DeviceFlow flow;
  gh.setDeviceFlow(flow);
  gh.http().fail("POST", "/login/oauth/access_token", 502, "bad gateway", 2);
  EXPECT_EQ(githubDeviceAuth(ctx, kGitHubScopes), "gho_devicetoken");
  // Two polls meet the 502 and the third gets the token, with one sleep before each.
  EXPECT_EQ(sleeps().size(), 3u);

  // Nothing listening at all: the code request itself fails.
  ctx.addresses.githubWeb = "http://127.0.0.1:1";
  // A result of 0 from `rfind` at position 0 means "starts with"; the rest of the message depends
  // on the system.
  EXPECT_EQ(errorOf([&] { githubDeviceAuth(ctx, kGitHubScopes); }).rfind("device code request: ", 0), 0u);
}

TEST_F(GitHubTest, RestCallsSendGitHubHeaders) {
  gh.addToken("tok-1", "octo");
  GitHubClient client(ctx, "tok-1");
  EXPECT_EQ(client.GetUser(), "octo");
  auto r = gh.requests("GET", "/user").at(0);
  EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(r.header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(r.header("X-GitHub-Api-Version"), "2022-11-28");
  EXPECT_FALSE(r.header("X-API-Key"));

  EXPECT_EQ(errorOf([&] { GitHubClient(ctx, "wrong").GetUser(); }),
            "GitHub /user returned 401: {\\\"message\\\":\\\"Bad credentials\\\"}");
  // Status 200 is used here to script a body, not a failure. An empty login is refused although
  // the answer is valid JSON.
  gh.http().fail("GET", "/user", 200, "{\"login\":\"\"}");
  EXPECT_EQ(errorOf([&] { client.GetUser(); }), "GitHub returned empty login");
  // An unfinished array makes the parser fail; only the start of the message is compared, since
  // the parser words the rest.
  gh.http().fail("GET", "/user", 200, "[");
  EXPECT_EQ(errorOf([&] { client.GetUser(); }).rfind("parse /user response: ", 0), 0u);

  auto key = client.GetRepoPublicKey("acme", "shop");
  EXPECT_EQ(key.KeyID, "key-4711");
  EXPECT_EQ(key.Key, gh.publicKey());
  gh.http().fail("GET", "/repos/acme/shop/actions/secrets/public-key", 404, "Not Found");
  EXPECT_EQ(errorOf([&] { client.GetRepoPublicKey("acme", "shop"); }), "GitHub public-key returned 404: Not Found");
}

TEST_F(GitHubTest, SecretsOpenWithTheRepositoryKey) {
  gh.addToken("tok-1", "octo");
  GitHubClient client(ctx, "tok-1");
  const std::string value = "https://api.example/7/stacks/pull-with-token/abc";
  std::string a = encryptGitHubSecret(gh.publicKey(), value);
  std::string b = encryptGitHubSecret(gh.publicKey(), value);
  // Sealing uses a new one-time key for each call, so equal values give different texts. Both must
  // still open to the same value.
  EXPECT_NE(a, b);
  EXPECT_EQ(gh.open(a), value);
  EXPECT_EQ(gh.open(b), value);

  client.SetRepoSecret("acme", "shop", "PULL_ENDPOINT", a, "key-4711");
  client.SetRepoSecret("acme", "shop", "PULL_ENDPOINT", b, "key-4711");  // 204: updated
  // The fake opens what it receives with its private key, so this compares the plain value.
  EXPECT_EQ(gh.secrets("acme/shop").at("PULL_ENDPOINT"), value);
  auto put = gh.requests("PUT", "/repos/acme/shop/actions/secrets/PULL_ENDPOINT").at(0);
  EXPECT_EQ(put.body, "{\"encrypted_value\":\"" + a + "\",\"key_id\":\"key-4711\"}");
  EXPECT_EQ(put.header("Content-Type"), "application/json");

  // A 200 is refused even though it is a success status: the call takes the statuses for created
  // and updated, not the whole 2xx range.
  gh.setSecretStatus(200);
  EXPECT_EQ(errorOf([&] { client.SetRepoSecret("acme", "shop", "X", a, "key-4711"); }),
            "GitHub set-secret returned unexpected status 200");
}

TEST_F(GitHubTest, PublicKeyForms) {
  std::string padded = gh.publicKey();
  // A 32-byte key takes 44 base64 characters, the last one "="; without it, 43 remain and must
  // decode to the same key.
  ASSERT_EQ(padded.back(), '=');
  std::string unpadded = padded.substr(0, padded.find('='));
  EXPECT_EQ(gh.open(encryptGitHubSecret(unpadded, "v")), "v");

  unsigned char shortKey[31] = {1};
  std::string b64(sodium_base64_ENCODED_LEN(31, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), shortKey, 31, sodium_base64_VARIANT_ORIGINAL);
  // The sodium length macro counts the closing NUL: 31 bytes give 44 characters and the macro
  // gives 45. The last one is dropped so that the NUL does not become part of the key text.
  b64.resize(b64.size() - 1);
  EXPECT_EQ(errorOf([&] { encryptGitHubSecret(b64, "v"); }), "public key must be 32 bytes, got 31");
  EXPECT_EQ(errorOf([&] { encryptGitHubSecret("not base64!", "v"); }).rfind("decode public key: ", 0), 0u);
  // 400 characters of base64 decode to 400 / 4 * 3 = 300 bytes, so the text is valid and the
  // length check refuses it.
  EXPECT_EQ(errorOf([&] { encryptGitHubSecret(std::string(400, 'A'), "v"); }), "public key must be 32 bytes, got 300");
}

TEST_F(GitHubTest, AuthenticateReusesOrReplacesTheStoredToken) {
  config::Config cfg;
  cfg.APIToken = "platform";
  // Saved beforehand so that the end of the test can show that storing a GitHub token leaves the
  // platform token in the file.
  config::Save(ctx.env, cfg);

  gh.addToken("stored", "octo");
  cfg.GitHubToken = "stored";
  // A stored token that still works is used as it is, and the device flow is not started.
  auto login = githubAuthenticate(ctx, cfg, true);
  EXPECT_EQ(login.username, "octo");
  EXPECT_EQ(login.token, "stored");
  EXPECT_TRUE(gh.requests("POST", "/login/device/code").empty());

  cfg.GitHubToken = "revoked";
  // The fake does not know this token. With the last argument true nobody can be asked, so the
  // call fails instead of starting the device flow.
  EXPECT_EQ(errorOf([&] { githubAuthenticate(ctx, cfg, true); }),
            "GitHub authentication required; run setup-cicd interactively first");

  gh.setDeviceFlow({});
  login = githubAuthenticate(ctx, cfg, false);
  EXPECT_EQ(login.username, "octo");
  EXPECT_EQ(login.token, "gho_devicetoken");
  // The new token goes both into the caller's config object and into the file.
  EXPECT_EQ(cfg.GitHubToken, "gho_devicetoken");
  auto saved = config::Read(ctx.env);
  EXPECT_EQ(saved.GitHubToken, "gho_devicetoken");
  EXPECT_EQ(saved.APIToken, "platform");
  // The token must not show up in the printed output.
  EXPECT_EQ(out.str().find("gho_devicetoken"), std::string::npos);
}

}  // namespace
}  // namespace dz::forge
