/*
 * Runs login and logout from end to end against a fake platform and checks what was printed, which
 * requests arrived and what the configuration then holds. The Login fixture feeds a pasted token
 * on standard input, BrowserLogin puts a script in place of the browser, and LoginWithoutOpener
 * runs the binary as a live child so that a callback and a paste can compete. Logout starts from a
 * configuration that already holds a token. Replies and failures of the fake must be set up before
 * the command that meets them.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <thread>

#include "base/strings.hpp"
#include "http/message.hpp"
#include "http/plain.hpp"
#include "support/binary_child.hpp"
#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

const std::string kToken = "tlv_abcdefghijklmnop_rest";  // 16-character prefix "tlv_abcdefghijkl"

// The tests count on starting without a saved configuration: RejectedTokenSavesNothing expects
// that the file does not exist after a failed login.
class Login : public ::testing::Test {
 protected:
  Login() : fx("") {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(5, "Acme");
      s.addCompany(7, "Beta");
      // The empty last name checks the joining of the two parts: the stored name must be "Ada"
      // without a trailing space.
      s.me = json::Object{{"id", 42}, {"first_name", "Ada"}, {"last_name", ""}};
      // Entry 9 carries the first 16 characters of kToken and entry 3 does not, so a lookup by
      // prefix has to pass over the first entry to find the right one.
      s.apiTokens = json::Array{json::Object{{"id", 3}, {"prefix", "tlv_other_prefix"}},
                                json::Object{{"id", 9}, {"prefix", "tlv_abcdefghijkl"}}};
    });
  }
  // The newline ends the pasted line, so an empty token arrives as a blank line and not as the end
  // of input.
  CommandResult pasteLogin(const std::string& token, const std::string& url) {
    return fx.run({"login", "--no-browser", "--api-url", url}, token + "\n");
  }
  CommandFixture fx;
};

TEST_F(Login, PastedTokenIsValidatedLookedUpAndSaved) {
  auto r = pasteLogin(kToken, fx.fake.baseURL());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Generate a token here:\n  " + fx.fake.baseURL() +
                       "/settings/api-keys/\n\nLogged in. 2 companies visible. Token saved to " +
                       fx.configPath().string() + "\n");
  // The prompt goes to standard error, which keeps it out of the text on standard output.
  EXPECT_EQ(r.err, "Paste your API token: ");
  auto cfg = fx.readConfig();
  EXPECT_EQ(cfg.APIToken, kToken);
  // The pasted token brings no identifier with it; 9 comes from matching its prefix against the
  // listed tokens.
  EXPECT_EQ(cfg.APITokenID, 9);
  EXPECT_EQ(cfg.MemberID, 42);
  EXPECT_EQ(cfg.MemberName, "Ada");
  // Listing the companies is also the validity check, so that request must already carry the new
  // token.
  EXPECT_EQ(fx.fake.requests("GET", "/api-n/companies").at(0).header("X-API-Key"), kToken);
  EXPECT_EQ(r.out.find(kToken), std::string::npos);
}

TEST_F(Login, ShortTokenSkipsTheIdentifierLookup) {
  // Leaves one company, so the same run also covers the singular "1 company".
  fx.fake.withState([](FakeState& s) { s.companies.resize(1); });
  auto r = pasteLogin("short-token", fx.fake.baseURL());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Logged in. 1 company visible."), std::string::npos) << r.out;
  // The token has 11 characters, fewer than the 16 of a listed prefix, so nothing can be matched.
  // The identifier stays 0, which means unknown, and the token list is not even requested.
  EXPECT_EQ(fx.readConfig().APITokenID, 0);
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/me/api-tokens").empty());
}

TEST_F(Login, RejectedTokenSavesNothing) {
  // The company list is the first use of the token, so a 401 there is reported as an invalid token
  // instead of a general API error.
  fx.fake.fail("GET", "/api-n/companies", 401, "{}");
  auto r = pasteLogin(kToken, fx.fake.baseURL());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "Paste your API token: dorezuze: token is not valid\n");
  EXPECT_FALSE(std::filesystem::exists(fx.configPath()));
  // The blank line is refused with a message of its own.
  EXPECT_EQ(pasteLogin("", fx.fake.baseURL()).err, "Paste your API token: dorezuze: token is empty\n");
}

// A configuration that does not parse is repaired by logging in again,
// and every command that fails on it names the file.
TEST_F(Login, ReplacesAnUnparsableConfigurationThatOtherCommandsName) {
  // The directory is created by hand because no command has saved a configuration yet.
  std::filesystem::create_directories(fx.configPath().parent_path());
  std::ofstream(fx.configPath()) << "{broken";
  const std::string parseError = "parse config: " + fx.configPath().string() + ": ";
  // This has to run before the login, which replaces the broken file; the same command is repeated
  // at the end to show that it works again.
  auto out = fx.run({"logout", "--local-only"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_EQ(out.err.rfind("dorezuze: " + parseError, 0), 0u) << out.err;

  auto r = pasteLogin(kToken, fx.fake.baseURL());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The prompt ends without a newline, so the warning follows it directly on the same line.
  EXPECT_EQ(r.err.rfind("Paste your API token: Warning: replaced the unreadable configuration (" + parseError, 0), 0u)
      << r.err;
  EXPECT_EQ(fx.readConfig().APIToken, kToken);
  EXPECT_EQ(fx.run({"logout", "--local-only"}).exitCode, 0);
}

// The token never travels over plain HTTP to another machine; the check
// comes before any prompt or browser.
TEST_F(Login, PlainHTTPIsRefusedForOtherHosts) {
  for (const char* url : {"http://remote-host", "http://api.example.com:8080/"}) {
    auto r = pasteLogin(kToken, url);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dorezuze: refusing plain-HTTP API URL \"" + std::string(url) +
                         "\": the API token would be sent unencrypted; use https:// (plain http:// is allowed only "
                         "for localhost)\n");
    // Repeated without --no-browser and without input, because the refusal has to cover both ways
    // of logging in.
    auto browser = fx.run({"login", "--api-url", url});
    EXPECT_EQ(browser.exitCode, 1);
    EXPECT_EQ(browser.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(fx.configPath()));
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Login, CarriesKeysOverAndRevokesOnlyAReplacedToken) {
  ASSERT_EQ(pasteLogin(kToken, fx.fake.baseURL()).exitCode, 0);
  // Fills in one value of each kind: the key pair and visitor identifier must survive the next
  // login, while the cached company list must be dropped.
  config::Update(fx.env(), [](config::Config& c) {
    c.SSH.PublicKey = "ssh-ed25519 AAAA dorezuze\n";
    c.VireoVisitorID = "visitor";
    c.Companies.push_back({5, "Acme", ""});
  });

  // Same token, base URL spelled differently: nothing is revoked, and the
  // stored identifier is kept even when the platform no longer lists it.
  fx.fake.withState([](FakeState& s) { s.apiTokens = json::Array{}; });
  // The trailing slash makes the base URL differ as text but not in meaning. Treating it as
  // another platform or another token would lose identifier 9 or revoke the token still in use.
  auto again = pasteLogin(kToken, fx.fake.baseURL() + "/");
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/me/api-tokens/9").empty());
  auto cfg = fx.readConfig();
  EXPECT_EQ(cfg.APITokenID, 9);
  EXPECT_EQ(cfg.SSH.PublicKey, "ssh-ed25519 AAAA dorezuze\n");
  EXPECT_EQ(cfg.VireoVisitorID, "visitor");
  // The cache is emptied even though the token is the same, so companies are fetched afresh after
  // a login.
  EXPECT_TRUE(cfg.Companies.empty());

  // A new token replaces the old one, which is revoked with its own key.
  fx.fake.withState([](FakeState& s) {
    s.apiTokens = json::Array{json::Object{{"id", 3}, {"prefix", "tlv_other_prefix"}},
                              json::Object{{"id", 9}, {"prefix", "tlv_abcdefghijkl"}}};
  });
  // The first 16 characters are "tlv_other_prefix", so this token resolves to identifier 3.
  auto other = pasteLogin("tlv_other_prefix_and_more", fx.fake.baseURL());
  ASSERT_EQ(other.exitCode, 0) << other.err;
  auto deletes = fx.fake.requests("DELETE", "/api-n/me/api-tokens/9");
  ASSERT_EQ(deletes.size(), 1u);
  // The configuration holds the new token by the end, so the old one must be kept at hand until
  // its revocation has been sent.
  EXPECT_EQ(deletes[0].header("X-API-Key"), kToken);
  EXPECT_EQ(fx.readConfig().APITokenID, 3);
}

TEST_F(Login, FailedRevocationOnlyWarns) {
  ASSERT_EQ(pasteLogin(kToken, fx.fake.baseURL()).exitCode, 0);
  // The new login counts even if the old token cannot be withdrawn, so the failure becomes a
  // warning and the exit code stays 0.
  fx.fake.fail("DELETE", "/api-n/me/api-tokens/9", 500, "oops");
  auto r = pasteLogin("tlv_other_prefix_and_more", fx.fake.baseURL());
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.err.find("Warning: the previous CLI token could not be revoked; revoke it in API key settings.\n"),
            std::string::npos);
}

// The browser is a script that answers the login page by calling the
// loopback callback, first with a wrong state, then as the platform would.
class BrowserLogin : public Login {
 protected:
  void writeBrowser(const std::string& query) {
    browser_ = fx.home().write("browser.sh",
                               "#!/bin/bash\n"
                               "url=$1\n"
                               "printf '%s' \"$url\" > \"" +
                                   (fx.home() / "url.txt").string() +
                                   "\"\n"
                                   "port=${url#*127.0.0.1%3A}; port=${port%%%2F*}\n"
                                   "state=${url##*state=}; state=${state%%&*}\n"
                                   "call() {\n"
                                   "  exec 3<>/dev/tcp/127.0.0.1/$port\n"
                                   "  printf 'GET /callback?%s HTTP/1.0\\r\\nHost: x\\r\\n\\r\\n' \"$1\" >&3\n"
                                   "  cat <&3 >> \"" +
                                   (fx.home() / "answers.txt").string() +
                                   "\"\n"
                                   "  exec 3>&-\n"
                                   "}\n"
                                   "call 'state=wrong&code=zzz'\n"
                                   "call \"state=$state&" +
                                   query +
                                   "\"\n"
                                   "touch \"" +
                                   (fx.home() / "done").string() + "\"\n");
    // The command starts this file as a program, so it needs the execute bit.
    std::filesystem::permissions(browser_, std::filesystem::perms(0755));
  }
  // Builds its own setup because BROWSER has to point at the script. Call writeBrowser first,
  // since browser_ is empty until then.
  CommandResult login() {
    CommandSetup setup;
    setup.env = fx.env();
    setup.env.set("BROWSER", browser_.string());
    setup.cwd = fx.project().path();
    return runCommand({"login", "--api-url", fx.fake.baseURL()}, setup);
  }
  std::filesystem::path browser_;
};

TEST_F(BrowserLogin, CodeIsExchangedWithTheVerifier) {
  writeBrowser("code=the-code");
  fx.fake.withState([](FakeState& s) {
    s.loginCode = "the-code";
    s.loginToken = json::Object{{"token", kToken}, {"token_id", 77}};
  });
  // The verifier is only known to the client: accept whatever it sends,
  // then check it against the challenge the browser saw.
  fx.fake.route("POST", "/api-n/auth/cli/exchange", [](const FakeRequest& r, FakeState& s) {
    // Keeps the verifier in the fake's state and answers with the prepared token without checking
    // the code itself; the test compares code and verifier afterwards from the recorded request.
    auto body = r.req.json();
    s.loginVerifier = body.find("code_verifier")->asString();
    return FakeResponse::json(s.loginToken);
  });
  auto r = login();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out.find("Opening browser, please log in there…\n"), 0u);
  // The exchange delivers the identifier together with the token, so 77 is stored and not the 9
  // that a prefix lookup would find.
  EXPECT_EQ(fx.readConfig().APITokenID, 77);

  auto exchange = fx.fake.requests("POST", "/api-n/auth/cli/exchange").at(0);
  EXPECT_EQ(exchange.header("X-API-Key").value_or(""), "");  // never the stored token
  std::string verifier = exchange.json().find("code_verifier")->asString();
  EXPECT_EQ(exchange.json().find("code")->asString(), "the-code");
  // 43 is the shortest verifier that PKCE permits, and also the length of 32 bytes in unpadded
  // base64url.
  EXPECT_EQ(verifier.size(), 43u);
  unsigned char digest[crypto_hash_sha256_BYTES];
  // Recomputes the S256 challenge: the SHA-256 of the verifier's text, in base64url without
  // padding. The 32-byte digest becomes 43 characters plus the terminating zero, which fits in the
  // 64-byte buffer.
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  char b64[64];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string url = fx.home().read("url.txt");
  // The comparison stops before the port, which the test cannot know in advance.
  EXPECT_EQ(url.find(fx.fake.baseURL() + "/cli-login/?callback=http%3A%2F%2F127.0.0.1%3A"), 0u) << url;
  // The same address is shown for a browser on another machine.
  EXPECT_NE(r.err.find("If the browser did not open, visit: " + trimSpace(url) +
                       "\nWaiting for the browser login (up to 5 min); press Ctrl+C to cancel.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(url.find(std::string("&code_challenge=") + b64 + "&code_challenge_method=S256&state="), std::string::npos);

  // The browser reads its last answer after the login has what it needs.
  for (int i = 0; i < 500 && !std::filesystem::exists(fx.home() / "done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Polled above for up to 500 times 10 ms, about 5 seconds, since the file may still be
  // incomplete when the command returns.
  std::string answers = fx.home().read("answers.txt");
  // The call with the wrong state came first, so this also shows that a bad callback is answered
  // and the login goes on waiting for the right one.
  EXPECT_NE(answers.find("400 Bad Request"), std::string::npos);
  EXPECT_NE(answers.find("invalid state"), std::string::npos);
  EXPECT_NE(answers.find("<h2>dorezuze authorised!</h2>"), std::string::npos);
}

TEST_F(BrowserLogin, DirectTokenWithoutIdentifierIsLookedUp) {
  writeBrowser("token=" + kToken);
  auto r = login();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/auth/cli/exchange").empty());
  // The callback carries the token itself, so there is nothing to exchange. It names no
  // identifier, which makes the command fall back to the prefix lookup and find 9.
  EXPECT_EQ(fx.readConfig().APIToken, kToken);
  EXPECT_EQ(fx.readConfig().APITokenID, 9);
}

TEST_F(BrowserLogin, BrowserThatCannotStartFallsBackToPaste) {
  CommandSetup setup;
  setup.env = fx.env();
  // A path that does not exist makes the start itself fail, unlike a browser that starts and does
  // not answer.
  setup.env.set("BROWSER", (fx.home() / "missing-browser").string());
  setup.cwd = fx.project().path();
  // The token is waiting on standard input from the start, ready for the paste prompt that follows
  // the failure.
  setup.input = kToken + "\n";
  auto r = runCommand({"login", "--api-url", fx.fake.baseURL()}, setup);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Browser login failed (open browser: exec: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(").\nFalling back to token paste.\nGenerate a token here:\n"), std::string::npos) << r.out;
  // The address to open by hand comes first, as when a browser opens.
  EXPECT_EQ(r.err.rfind("If the browser did not open, visit: " + fx.fake.baseURL() + "/cli-login/?callback=", 0), 0u)
      << r.err;
  EXPECT_NE(r.err.find("\nPaste your API token: "), std::string::npos);
}

// No opener on PATH and standard input a pipe kept open: the login address
// printed after the failure still completes the login when followed by
// hand, and a pasted token still wins when no callback comes.
class LoginWithoutOpener : public Login {
 protected:
  LoginWithoutOpener() {
    // The platform's login page sends the browser back to the loopback
    // callback with a code to exchange.
    fx.fake.route("GET", "/cli-login/", [](const FakeRequest& r, FakeState&) {
      // Plays the page after the user has agreed: it redirects to the callback address it was
      // given and returns the state unchanged, because the login refuses any other state.
      FakeResponse back = FakeResponse::text(302, "");
      back.headers.push_back({"Location", r.req.query("callback").value_or("") + "?" +
                                              http::encodeQuery({{"state", r.req.query("state").value_or("")},
                                                                 {"code", "the-code"}})});
      return back;
    });
    fx.fake.withState([](FakeState& s) {
      s.loginCode = "the-code";
      s.loginToken = json::Object{{"token", kToken}, {"token_id", 77}};
    });
    fx.fake.route("POST", "/api-n/auth/cli/exchange", [](const FakeRequest&, FakeState& s) {
      return FakeResponse::json(s.loginToken);
    });
    // O_CLOEXEC keeps these descriptors from being inherited across an exec. A child holding its
    // own copy of the write end could not see the end of its input.
    if (::pipe2(input_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }
  ~LoginWithoutOpener() override {
    // Entries set to -1 have been closed already, so a descriptor number that has since been
    // reused is not closed by mistake.
    for (int fd : input_)
      if (fd >= 0) ::close(fd);
  }
  // An empty directory as PATH together with an unset BROWSER leaves nothing that could open the
  // address. Call it once per fixture, as it gives up the read end of the pipe.
  std::unique_ptr<BinaryChild> start() {
    Environment env = fx.env();
    std::filesystem::create_directories(fx.home() / "no-opener");
    env.set("PATH", (fx.home() / "no-opener").string());
    env.unset("BROWSER");
    auto child = std::make_unique<BinaryChild>(std::vector<std::string>{"login", "--api-url", fx.fake.baseURL()},
                                               env, fx.project().path(), -1, input_[0]);
    ::close(input_[0]);
    // Marks the read end as closed for the destructor. The write end stays open, so the child sees
    // an input that is silent but not finished.
    input_[0] = -1;
    return child;
  }
  // The address the failure line gives, once the paste prompt waits.
  static std::string printedAddress(BinaryChild& child) {
    const std::string visit = "If the browser did not open, visit: ";
    // The address is printed before the paste prompt, so once the prompt is there the address line
    // is complete and can be cut out up to its newline. If the line is missing the result is
    // empty, which both callers check.
    EXPECT_TRUE(child.pumpUntil([&] { return child.err.find("Paste your API token: ") != std::string::npos; }, 10s))
        << child.err;
    auto at = child.err.find(visit);
    if (at == std::string::npos) return "";
    at += visit.size();
    return child.err.substr(at, child.err.find('\n', at) - at);
  }
  // Index 0 is the end the child reads and index 1 the end the test writes to; -1 means not open.
  int input_[2] = {-1, -1};
};

TEST_F(LoginWithoutOpener, AddressFollowedByHandCompletesTheLogin) {
  auto child = start();
  std::string address = printedAddress(*child);
  ASSERT_EQ(address.rfind(fx.fake.baseURL() + "/cli-login/?callback=", 0), 0u) << child->err;

  // Stands in for the user's own browser: the request goes to the login page, follows its redirect
  // to the callback and ends on the page that the waiting command serves.
  http::PlainRequest visit;
  visit.url = address;
  visit.timeout = 10s;
  auto page = http::plainRequest(visit);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("<h2>dorezuze authorised!</h2>"), std::string::npos) << page.body;

  // Nothing was written to the pipe, so the child can only finish through the callback, although
  // its paste prompt is still open.
  ASSERT_EQ(child->wait(10s), 0) << child->err;
  EXPECT_NE(child->out.find("Falling back to token paste.\nGenerate a token here:\n"), std::string::npos);
  EXPECT_NE(child->out.find("Logged in. 2 companies visible."), std::string::npos) << child->out;
  auto cfg = fx.readConfig();
  EXPECT_EQ(cfg.APIToken, kToken);
  // 77 belongs to the exchanged code; a token taken from the paste prompt would have been looked
  // up as 9.
  EXPECT_EQ(cfg.APITokenID, 77);
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/auth/cli/exchange").size(), 1u);
}

TEST_F(LoginWithoutOpener, PastedTokenWinsWhenNoCallbackComes) {
  auto child = start();
  // Waiting for the address also waits for the prompt, so the token is written while the command
  // is listening for both.
  ASSERT_FALSE(printedAddress(*child).empty()) << child->err;
  const std::string line = kToken + "\n";
  ASSERT_EQ(::write(input_[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ASSERT_EQ(child->wait(10s), 0) << child->err;
  EXPECT_EQ(fx.readConfig().APIToken, kToken);
  // The reverse of the previous test: 9 comes from the prefix lookup, and no code was exchanged.
  EXPECT_EQ(fx.readConfig().APITokenID, 9);
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/auth/cli/exchange").empty());

}

class Logout : public ::testing::Test {
 protected:
  // Adds the identifier that revocation needs, plus a member name, a company cache and a visitor
  // identifier, so a test can tell what logout clears from what it keeps. The token itself comes
  // with the fixture.
  void setID(int64_t id) {
    config::Update(fx.env(), [&](config::Config& c) {
      c.APITokenID = id;
      c.MemberName = "Ada";
      c.Companies.push_back({5, "Acme", ""});
      c.CompaniesCachedAt = Timestamp::Now();
      c.VireoVisitorID = "v";
    });
  }
  CommandFixture fx;
};

TEST_F(Logout, RevokesThenClearsAuthenticationOnly) {
  setID(9);
  fx.fake.withState([](FakeState& s) { s.apiTokens = json::Array{json::Object{{"id", 9}, {"prefix", "x"}}}; });
  auto r = fx.run({"logout"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Logged out.\n");
  EXPECT_EQ(fx.fake.requests("DELETE", "/api-n/me/api-tokens/9").size(), 1u);
  auto cfg = fx.readConfig();
  EXPECT_EQ(cfg.APIToken, "");
  EXPECT_EQ(cfg.APITokenID, 0);
  EXPECT_EQ(cfg.MemberName, "");
  EXPECT_TRUE(cfg.Companies.empty());
  EXPECT_EQ(cfg.VireoVisitorID, "v");
  // The platform address stays as well, since it is a setting and not part of the authentication.
  EXPECT_EQ(cfg.BaseURL, fx.fake.baseURL());
  // Logged out now: the next logout names the file.
  EXPECT_NE(fx.run({"logout"}).err.find("not logged in (empty API token in "), std::string::npos);
}

TEST_F(Logout, FailedRevocationKeepsEverything) {
  setID(9);
  // Revocation comes before the local clearing, so when it fails the token is still stored and the
  // logout can be tried again.
  fx.fake.fail("DELETE", "/api-n/me/api-tokens/9", 502, "bad gateway");
  auto r = fx.run({"logout"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err,
            "dorezuze: revoke API token (use 'dorezuze logout --local-only' to clear local authentication without "
            "revoking it): "
            "api: /api-n/me/api-tokens/9 returned 502: bad gateway\n");
  EXPECT_FALSE(fx.readConfig().APIToken.empty());
}

TEST_F(Logout, LegacyTokenWarnsAndLocalOnlyNeverCalls) {
  // setID was not called, so the token has no identifier to revoke it by. That is a warning and
  // not an error.
  auto legacy = fx.run({"logout"});
  EXPECT_EQ(legacy.exitCode, 0);
  EXPECT_EQ(legacy.err, "Warning: this legacy token cannot be revoked automatically; revoke it in API key settings.\n");

  // A second fixture is needed because the first is logged out by now. Its token has identifier 4
  // and could be revoked, so the missing request is due to --local-only.
  CommandFixture other;
  config::Update(other.env(), [](config::Config& c) { c.APITokenID = 4; });
  auto local = other.run({"logout", "--local-only"});
  EXPECT_EQ(local.exitCode, 0);
  EXPECT_TRUE(other.fake.requests().empty());
  EXPECT_EQ(other.readConfig().APIToken, "");
}

// What logout leaves in the configuration is named, and --all forgets it:
// the key pair the stacks trust only after a confirmation.
TEST_F(Logout, SaysWhatItKeptAndAllForgetsIt) {
  config::Update(fx.env(), [](config::Config& c) {
    c.GitHubToken = "gh-secret";
    c.ForgejoTokens = {{"https://a.example", "f1"}, {"https://b.example", "f2"}};
    c.SSH.PrivateKeyOpenSSH = "private";
    c.SSH.PublicKey = "ssh-ed25519 AAAA dorezuze";
    c.SSH.KnownHostKeys = {{"stack", "host-key"}};
  });
  const std::string path = fx.configPath().string();
  // The private key also exists as a file outside the configuration, and forgetting the key pair
  // has to remove both.
  const std::string keyFile = fx.home().write("xdg/talvo/ssh/id_ed25519", "private").string();
  // The cases run in order on one configuration, each starting from what the last one left: the
  // first keeps all other credentials, the second forgets the GitHub and Forgejo tokens but keeps
  // the key pair after the answer "n", and the third removes the key pair without asking.
  struct Case {
    std::vector<std::string> args;
    std::string input, out, question;
    bool keyPairLeft;
  } cases[] = {
      {{"logout", "--local-only"}, "",
       "Logged out.\nStill stored in " + path +
           ": the GitHub token, 2 Forgejo tokens and the stack SSH key pair; 'dorezuze logout --all' forgets every "
           "stored credential (the SSH key pair after a confirmation).\n",
       "", true},
      {{"logout", "--all"}, "n\n",
       "Logged out.\nStill stored in " + path + ": the stack SSH key pair; 'dorezuze logout --all --force' forgets it.\n",
       "Also remove the stack SSH key pair? Stacks that hold its public key will need the new key installed again. "
       "[y/N] ",
       true},
      {{"logout", "--all", "--force"}, "", "Logged out.\n", "", false},
  };
  for (const auto& c : cases) {
    auto r = fx.run(c.args, c.input);
    ASSERT_EQ(r.exitCode, 0) << c.args.back() << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err.rfind(c.question, 0), 0u) << r.err;
    // The configuration and the key file are checked against the same flag, so they cannot drift
    // apart.
    EXPECT_EQ(!fx.readConfig().SSH.PublicKey.empty(), c.keyPairLeft) << c.args.back();
    EXPECT_EQ(std::filesystem::exists(keyFile), c.keyPairLeft);
  }
  auto cfg = fx.readConfig();
  EXPECT_EQ(cfg.GitHubToken, "");
  EXPECT_TRUE(cfg.ForgejoTokens.empty());
  EXPECT_EQ(cfg.SSH.PrivateKeyOpenSSH, "");
  EXPECT_EQ(cfg.SSH.KnownHostKeys.size(), 1u);  // not a credential
}

TEST_F(Logout, AllAsksBeforeRevokingAnything) {
  setID(9);
  // A stored public key is enough to make --all ask its question, and the missing answer then
  // stops the command. As the question comes first, neither the platform nor the configuration has
  // been touched by then.
  config::Update(fx.env(), [](config::Config& c) { c.SSH.PublicKey = "ssh-ed25519 AAAA dorezuze"; });
  auto r = fx.run({"logout", "--all"});  // no answer on standard input
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("pass --force to answer it"), std::string::npos) << r.err;
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/me/api-tokens/9").empty());
  EXPECT_FALSE(fx.readConfig().APIToken.empty());
}

}  // namespace
}  // namespace dz::testing
