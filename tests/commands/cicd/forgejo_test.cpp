// Forgejo: the REST client against the fake (token header, sub-paths,
// paging and its limit, bounded answers, refused redirects), the saved
// per-server tokens, the server's own registry, the repository secrets,
// the runner labels and menu, and the workflow it renders (valid YAML,
// clean shell in every step).
#include "forge/forgejo.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <sstream>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/cicd/forgejo_provider.hpp"
#include "deploy/pipeline/forgejo_runners.hpp"
#include "support/fake_forgejo.hpp"
#include "support/temp_dir.hpp"
#include "support/tool_checks.hpp"
#include "term/end_of_input.hpp"

namespace dz::commands::cicd {
namespace {

using deploy::forgejoRunnerChoices;
using deploy::forgejoRunnerLabels;

using forge::ForgejoClient;
using forge::ForgejoRunner;
using testing::errorOf;
using testing::FakeForgejo;
using testing::FakeRequest;
using testing::FakeResponse;
using testing::parseYAML;
using testing::pathEnv;
using testing::runTool;

const std::string kSlug = "acme/shop";
// The fixture sets forgejoAPI to the fake, so provider calls made for this address land there. The
// address itself still appears as the token key, in messages and as the registry host, port
// included.
const std::string kWeb = "https://git.example.com:3000";

// Builds one entry as the runner listing returns it, with the labels as a plain array of strings.
json::Value runnerJSON(int id, const std::string& name, const std::string& status,
                       const std::vector<std::string>& labels) {
  return json::Object{{"id", id}, {"name", name}, {"status", status}, {"labels", json::Value::strings(labels)}};
}

// ---- the REST client ----

TEST(ForgejoClient, UserThroughTheTokenHeaderUnderASubPath) {
  // The fake is mounted under /git and its base URL carries that prefix, so the client has to
  // append /api/v1 to the whole base, not to the host alone.
  FakeForgejo fj("/git");
  fj.addToken("fj-good", "dev");
  EXPECT_EQ(ForgejoClient(fj.baseURL(), "fj-good").GetUser(), "dev");
  auto r = fj.requests().back();
  EXPECT_EQ(r.target, "/git/api/v1/user");
  EXPECT_EQ(r.header("Authorization"), "token fj-good");
  EXPECT_EQ(r.header("Accept"), "application/json");

  // The error names the path relative to the API root: /user, without the /git/api/v1 that went
  // over the wire.
  EXPECT_EQ(errorOf([&] { ForgejoClient(fj.baseURL(), "fj-bad").GetUser(); }), "Forgejo API GET /user: HTTP 401");
  // This token is accepted, but the account has no login. A successful status alone is not enough
  // for GetUser.
  fj.addToken("fj-anon", "");
  EXPECT_EQ(errorOf([&] { ForgejoClient(fj.baseURL(), "fj-anon").GetUser(); }), "Forgejo returned an empty user login");
  // The same call was shown to throw above. Here the typed error is taken apart, since a caller
  // that treats 401 differently from 500 needs the status as a number, not as text.
  try {
    ForgejoClient(fj.baseURL(), "fj-bad").GetUser();
  } catch (const forge::ForgejoAPIError& e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.method(), "GET");
    EXPECT_EQ(e.path(), "/user");
  }
}

TEST(ForgejoClient, AnswersAreBoundedAndRedirectsNotFollowed) {
  FakeForgejo fj;
  // The body is complete, well-formed JSON with 2 MiB of padding (2 << 20 bytes), so the decode
  // error below comes from its size and not from its syntax.
  fj.http().route("GET", "/api/v1/user", [](const FakeRequest&) {
    return FakeResponse::text(200, R"({"login":"dev","pad":")" + std::string(2 << 20, 'x') + "\"}", "application/json");
  });
  std::string error = errorOf([&] { ForgejoClient(fj.baseURL(), "t").GetUser(); });
  EXPECT_TRUE(startsWith(error, "decode Forgejo answer to GET /user: ")) << error;

  // A redirect is an error status; the token never follows it.
  fj.http().route("GET", "/api/v1/user", [](const FakeRequest&) { return FakeResponse::text(302, "", "text/html"); });
  EXPECT_EQ(errorOf([&] { ForgejoClient(fj.baseURL(), "t").GetUser(); }), "Forgejo API GET /user: HTTP 302");
  // One request for each GetUser call. The second count covers every path on the fake, so an extra
  // request to some other path would show up as well.
  EXPECT_EQ(fj.requests("GET", "/api/v1/user").size(), 2u);
  EXPECT_EQ(fj.requests().size(), 2u);
}

TEST(ForgejoClient, SecretsAreStoredUnderEscapedPaths) {
  FakeForgejo fj;
  fj.addToken("t", "dev");
  fj.addRepository("Ac.me/my_shop");
  ForgejoClient c(fj.baseURL(), "t");
  // The same name is written twice with different values: the second PUT replaces the first, so
  // the fake ends with one secret ending in /y. The first value has a query string to show that it
  // travels unchanged in the JSON body.
  c.SetRepoSecret("Ac.me/my_shop", "PULL_ENDPOINT", "https://p.example/7/x?a=b");
  c.SetRepoSecret("Ac.me/my_shop", "PULL_ENDPOINT", "https://p.example/7/y");
  EXPECT_EQ(fj.secrets("Ac.me/my_shop"),
            (std::map<std::string, std::string>{{"PULL_ENDPOINT", "https://p.example/7/y"}}));
  auto puts = fj.requests("PUT", "/api/v1/repos/Ac.me/my_shop/actions/secrets/PULL_ENDPOINT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].json(), json::Value(json::Object{{"data", "https://p.example/7/x?a=b"}}));
  EXPECT_EQ(puts[0].header("Content-Type"), "application/json");

  EXPECT_EQ(errorOf([&] { c.SetRepoSecret("acme/missing", "X", "v"); }),
            "Forgejo API PUT /repos/acme/missing/actions/secrets/X: HTTP 404");
  // A slug needs exactly one slash with text on both sides. These have no slash, two slashes, an
  // empty owner and an empty repository.
  for (const char* slug : {"acme", "a/b/c", "/shop", "acme/"})
    EXPECT_EQ(errorOf([&] { c.SetRepoSecret(slug, "X", "v"); }), "expected owner/repository") << slug;
  EXPECT_EQ(errorOf([&] { c.ListRepoRunners("acme"); }), "expected owner/repository");
  // A name that is not one segment stays one.
  fj.http().clearRequests();
  // acme/shop was not added to this fake, so the outcome of the call is of no interest; errorOf
  // only keeps an exception from ending the test. What counts is the path sent: unescaped, A/../B
  // would add segments that can be folded into secrets/B.
  errorOf([&] { c.SetRepoSecret("acme/shop", "A/../B", "v"); });
  EXPECT_EQ(fj.requests().at(0).path, "/api/v1/repos/acme/shop/actions/secrets/A%2F..%2FB");
}

TEST(ForgejoClient, RunnersArePagedUntilAnEmptyPage) {
  FakeForgejo fj;
  fj.addToken("t", "dev");
  fj.addRepository(kSlug);
  // Fifty runners fill one page of limit=50 exactly. The client cannot tell from a full page that
  // it was the last, so it asks for page 2 and stops when that comes back empty. Ids run from 1 to
  // 50 and names from r0 to r49.
  for (int i = 0; i < 50; ++i)
    fj.addRunner(kSlug, runnerJSON(i + 1, "r" + std::to_string(i), "online", {"l" + std::to_string(i)}));
  ForgejoClient c(fj.baseURL(), "t");
  auto runners = c.ListRepoRunners(kSlug);
  ASSERT_EQ(runners.size(), 50u);
  EXPECT_EQ(runners[0].ID, 1);
  EXPECT_EQ(runners[49].Name, "r49");
  auto pages = fj.requests("GET", "/api/v1/repos/acme/shop/actions/runners");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].rawQuery, "limit=50&page=1&visible=true");
  EXPECT_EQ(pages[1].rawQuery, "limit=50&page=2&visible=true");

  // A server with smaller pages: all of them, in server order.
  fj.setMaxPage(20);
  // This entry has no id and no status, and one label is a number. The runner is still listed, and
  // only the string label is kept.
  fj.addRunner(kSlug, json::Object{{"name", "odd"}, {"labels", json::Array{1, "x"}}});
  fj.http().clearRequests();
  runners = c.ListRepoRunners(kSlug);
  ASSERT_EQ(runners.size(), 51u);
  EXPECT_EQ(runners[50].Name, "odd");
  EXPECT_EQ(runners[50].Labels, std::vector<std::string>{"x"});
  // With 51 runners and at most 20 per page the answers hold 20, 20, 11 and 0 entries, which makes
  // four requests. A client that stopped at the first page shorter than its limit of 50 would
  // return only 20 runners.
  EXPECT_EQ(fj.requests().size(), 4u);

  // Replaces the listing with an object that wraps the array. It must be reported as an error,
  // because reading it as an empty page would look like a repository without runners.
  fj.http().route("GET", "/api/v1/repos/{o}/{r}/actions/runners", [](const FakeRequest&) {
    return FakeResponse::json(json::Object{{"data", json::Array{}}});
  });
  EXPECT_EQ(errorOf([&] { c.ListRepoRunners(kSlug); }), "decode Forgejo runners: expected a JSON array");
}

TEST(ForgejoClient, RunnerPagingStopsAfterAThousandPages) {
  FakeForgejo fj;
  // A server that ignores the page number.
  fj.http().route("GET", "/api/v1/repos/{o}/{r}/actions/runners", [](const FakeRequest&) {
    return FakeResponse::json(json::Array{runnerJSON(1, "loop", "online", {"docker"})});
  });
  // Each answer holds a runner, so the empty page that normally ends the loop does not come. The
  // page cap ends it with an error instead of returning a thousand copies of the same runner.
  EXPECT_EQ(errorOf([&] { ForgejoClient(fj.baseURL(), "t").ListRepoRunners(kSlug); }),
            "Forgejo runner pagination exceeded 1000 pages");
  auto pages = fj.requests();
  // Pages 1 to 1000 are requested, and the error is raised without asking for page 1001.
  ASSERT_EQ(pages.size(), 1000u);
  EXPECT_EQ(pages.back().query("page"), "1000");
}

// ---- the provider ----

TEST(ForgejoTokenKey, OneKeyPerServer) {
  // Scheme and host are lowercased, the default port 443 is dropped and trailing slashes are
  // removed, while another port and the case of the path are kept. Text that is not a URL only
  // loses its trailing slash.
  const std::pair<std::string, std::string> cases[] = {
      {"https://git.example.com", "https://git.example.com"},
      {"HTTPS://Git.Example.COM:443/", "https://git.example.com"},
      {"https://git.example.com:443//", "https://git.example.com"},
      {"https://git.example.com:3000/Sub/", "https://git.example.com:3000/Sub"},
      {"https://[::1]:443", "https://[::1]"},
      {"not a url/", "not a url"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(forgejoTokenKey(in), want) << in;
}

// Connects a command context to string streams, a config file in a temporary directory and the
// fake server. A test can then compare what was printed, what was saved and what was requested
// after one provider call.
class ForgejoProviderTest : public ::testing::Test {
 protected:
  ForgejoProviderTest() {
    fj.addToken("fj-good", "dev");
    fj.addToken("fj-new", "dev2");
    fj.addRepository(kSlug);
    ctx.out = &out;
    ctx.err = &err;
    ctx.in = &in;
    // Moves the config file into the temporary directory, so saving tokens here does not touch the
    // config of the user who runs the tests.
    ctx.env.set("TALVO_CONFIG", (dir / "config.json").string());
    // Takes the place of the provider's own address for API calls only. Saved tokens are still
    // keyed by the address the provider was built with.
    ctx.addresses.forgejoAPI = fj.baseURL();
  }
  void input(const std::string& text) {
    // Reading to the end leaves the stream's end and fail flags set, and str() does not reset
    // them. Without clear() the next answers could not be read.
    in.clear();
    in.str(text);
  }
  // Puts the saved tokens in the file and in the command's record.
  void saveTokens(std::map<std::string, std::string> tokens) {
    // Starts from an empty config so that no token from an earlier case survives, and leaves the
    // file and cfg equal before the call under test.
    cfg = config::Config();
    cfg.ForgejoTokens = std::move(tokens);
    config::Save(ctx.env, cfg);
  }
  // Reads the file again instead of looking at cfg, so it shows what was really written.
  std::map<std::string, std::string> savedTokens() const { return config::Read(ctx.env).ForgejoTokens; }
  std::string shown() const { return out.str() + err.str(); }

  FakeForgejo fj;
  testing::TempDir dir;
  std::ostringstream out, err;
  std::istringstream in;
  Context ctx;
  config::Config cfg;
  ForgejoCICDProvider provider{kWeb};
};

TEST_F(ForgejoProviderTest, Authenticate) {
  const std::string saved = "saved token for " + kWeb + " was rejected";
  // The cases fix the order of sources: environment, then saved token, then the prompt. A rejected
  // environment token is an error at once, without falling back, and leaves the saved one alone. A
  // saved token is dropped when the server refuses it with 401 or 403, but kept on a 500, which
  // says nothing about the token.
  struct Case {
    std::string name;
    std::string envToken;
    std::string savedToken;  // under the server's key; empty: none
    int userStatus;          // 0: the fake answers by token
    bool noInput;
    // Some cases supply an answer although no prompt is expected, such as the 500 case with
    // fj-new. If the code did ask, the answer would be taken and the result would differ.
    std::string answers;
    std::string error;       // empty: signed in
    std::string login;       // when signed in
    std::string savedAfter;  // the server's saved token afterwards
    bool prompted;
  } cases[] = {
      {"environment token is validated and saved", " fj-good\n", "", 0, true, "", "", "dev", "fj-good", false},
      {"environment wins over the saved token", "fj-new", "fj-good", 0, true, "", "", "dev2", "fj-new", false},
      {"saved token reused", "", "fj-good", 0, true, "", "", "dev", "fj-good", false},
      {"rejected environment token keeps the saved one", "fj-gone", "fj-good", 0, false, "fj-new\n",
       "validate Forgejo token: Forgejo API GET /user: HTTP 401", "", "fj-good", false},
      {"saved token refused with 403, no input", "", "fj-good", 403, true, "",
       "saved Forgejo token for " + kWeb + " was rejected; set FORGEJO_TOKEN or rerun interactively", "", "", false},
      {"saved token refused, replaced interactively", "", "fj-gone", 0, false, "fj-new\n", "", "dev2", "fj-new", true},
      {"server failure keeps the saved token", "", "fj-good", 500, false, "fj-new\n",
       "validate Forgejo token: Forgejo API GET /user: HTTP 500", "", "fj-good", false},
      {"nothing saved, no input", "", "", 0, true, "",
       "no saved Forgejo token for " + kWeb +
           "; set FORGEJO_TOKEN or run setup-cicd interactively once (read:user, write:repository, write:package; "
           "repository admin access required)",
       "", "", false},
      {"entered token", "", "", 0, false, " fj-good \n", "", "dev", "fj-good", true},
      {"empty answer", "", "", 0, false, "  \n", "Forgejo token is required", "", "", true},
      {"wrong entered token is not saved", "", "", 0, false, "fj-bad\n", "Forgejo API GET /user: HTTP 401", "", "",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.env.set("FORGEJO_TOKEN", c.envToken);
    saveTokens(c.savedToken.empty() ? std::map<std::string, std::string>{}
                                    : std::map<std::string, std::string>{{kWeb, c.savedToken}});
    // Nothing in this loop removes the failure again. The later cases that expect the fake to
    // answer by token rely on it being used up by one request.
    if (c.userStatus) fj.http().fail("GET", "/api/v1/user", c.userStatus, "");
    input(c.answers);
    out.str("");
    err.str("");
    CICDCredentials creds;
    EXPECT_EQ(errorOf([&] { creds = provider.Authenticate(ctx, cfg, c.noInput); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(creds.Username, c.login);
      // The returned token is the one that was saved, with the surrounding blanks gone: "
      // fj-good\n" from the environment comes back as fj-good.
      EXPECT_EQ(creds.Token, trimSpace(c.savedAfter));
    }
    // The file and the command's own cfg must agree. If a dropped token stayed in cfg, a later
    // save of that record would write it back to the file.
    auto file = savedTokens();
    EXPECT_EQ(file.count(kWeb) ? file.at(kWeb) : "", c.savedAfter);
    EXPECT_EQ(cfg.ForgejoTokens.count(kWeb) ? cfg.ForgejoTokens.at(kWeb) : "", c.savedAfter);
    // The hint on creating a token goes to out and the question itself to err. Both appear exactly
    // when the user is prompted, so a run with a usable token stays quiet.
    EXPECT_EQ(out.str().find("Create a token at " + kWeb +
                             "/user/settings/applications with read:user, write:repository and write:package "
                             "scopes. Repository admin access is required. The validated token will be saved in "
                             "your user config for this instance.\n") != std::string::npos,
              c.prompted)
        << out.str();
    EXPECT_EQ(err.str().find("Forgejo token: ") != std::string::npos, c.prompted);
    // Only the fj-gone case has a saved token that is refused while input is allowed. The 403 case
    // also loses its token but runs without input, so it gets an error and not an invitation to
    // enter a replacement.
    EXPECT_EQ(out.str().find("The saved Forgejo token is no longer valid. Enter a replacement.\n") != std::string::npos,
              c.savedToken == "fj-gone");
    // No token may appear on either stream, whether it was accepted, refused, typed in or taken
    // from the environment.
    for (const char* token : {"fj-good", "fj-new", "fj-gone", "fj-bad"})
      EXPECT_EQ(shown().find(token), std::string::npos) << token;
  }
}

TEST_F(ForgejoProviderTest, OneSavedTokenPerServerWhateverTheSpelling) {
  ctx.env.set("FORGEJO_TOKEN", "fj-good");
  // Saving a token for one server must leave the entry of another server in place, so the file
  // starts with an unrelated one.
  saveTokens({{"https://other.example.com", "fj-other"}});
  ForgejoCICDProvider("HTTPS://Git.Example.com:443/").Authenticate(ctx, cfg, true);
  EXPECT_EQ(savedTokens(), (std::map<std::string, std::string>{{"https://git.example.com", "fj-good"},
                                                               {"https://other.example.com", "fj-other"}}));
  ctx.env.set("FORGEJO_TOKEN", "");
  // With the variable emptied and cfg read back from the file, the token can only come from the
  // entry saved under the normalized address.
  cfg = config::Read(ctx.env);
  EXPECT_EQ(ForgejoCICDProvider("https://git.example.com").Authenticate(ctx, cfg, true).Token, "fj-good");
  // Another port is another server.
  EXPECT_NE(errorOf([&] { ForgejoCICDProvider("https://git.example.com:3000").Authenticate(ctx, cfg, true); }), "");
}

TEST_F(ForgejoProviderTest, ServerWithoutTheAddressOverride) {
  FakeForgejo sub("/forge");
  sub.addToken("fj-good", "dev");
  // Without the override the provider has to derive the API address from its own base URL,
  // sub-path included.
  ctx.addresses.forgejoAPI.clear();
  ctx.env.set("FORGEJO_TOKEN", "fj-good");
  // The base gets an extra trailing slash. It must not lead to a double slash in the request
  // target, nor to a different key for the saved token.
  EXPECT_EQ(ForgejoCICDProvider(sub.baseURL() + "/").Authenticate(ctx, cfg, true).Username, "dev");
  EXPECT_EQ(sub.requests().at(0).target, "/forge/api/v1/user");
  EXPECT_EQ(savedTokens().count(sub.baseURL()), 1u);
}

TEST_F(ForgejoProviderTest, RegistryIsTheServerItself) {
  const CICDCredentials creds{"dev", "fj-good"};
  SetupCICDOpts opts;
  // The image is the host, with its port if one is given, followed by the slug in lower case:
  // Acme/Shop becomes git.example.com:3000/acme/shop. A sub-path of the web address is left out.
  // An IPv6 host is refused because its brackets cannot be part of an image name.
  struct Case {
    std::string base, slug, image, host, error;
  } cases[] = {
      {kWeb, "Acme/Shop", "git.example.com:3000/acme/shop", "git.example.com:3000", ""},
      {"https://git.example.com/forge/sub", "acme/shop", "git.example.com/acme/shop", "git.example.com", ""},
      {"https://[::1]:3000", "acme/shop", "", "",
       "the Forgejo registry image [::1]:3000/acme/shop is not a valid image name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    ForgejoCICDProvider p(c.base);
    CICDRegistry reg;
    EXPECT_EQ(errorOf([&] { reg = p.ConfigureRegistry(ctx, {c.base, c.slug}, creds, opts); }), c.error);
    // On an error reg keeps its default values, so there is nothing more to compare.
    if (!c.error.empty()) continue;
    EXPECT_EQ(reg.Image, c.image);
    EXPECT_EQ(reg.Host, c.host);
    EXPECT_EQ(p.Registry(), c.host);
    EXPECT_EQ(reg.Username, "dev");
    // The registry is part of the server, so the login and token of the API are reused for it.
    EXPECT_EQ(reg.Token, "fj-good");
    EXPECT_FALSE(reg.Native);
  }
  // The name would be a valid image, but the option is refused for Forgejo whatever its value.
  opts.Image = "reg.example.com/a/b";
  EXPECT_EQ(errorOf([&] {
              provider.ConfigureRegistry(ctx, {kWeb, kSlug}, creds, opts);
            }),
            "--image is currently supported for Bitbucket only");
}

TEST_F(ForgejoProviderTest, SecretsInOrderStoppingAtTheFirstFailure) {
  const CICDRepository repo{kWeb, kSlug};
  // The registry record carries a login and token of its own, marked "ignored". The values stored
  // below are dev and fj-good, which shows that SetSecrets takes them from the credentials.
  const CICDRegistry reg{"git.example.com:3000/acme/shop", "git.example.com:3000", "ignored", "ignored", false};
  provider.SetSecrets(ctx, repo, {"dev", "fj-good"}, "https://p.example/7/a", reg, "eu-west");
  // The target is added to the endpoint's name in upper case, with the dash written as an
  // underscore and its hex code 2D: eu-west gives _EU_2DWEST. The two registry secrets carry no
  // target suffix.
  EXPECT_EQ(fj.secrets(kSlug), (std::map<std::string, std::string>{{"PULL_ENDPOINT_EU_2DWEST", "https://p.example/7/a"},
                                                                   {"REGISTRY_TOKEN", "fj-good"},
                                                                   {"REGISTRY_USER", "dev"}}));
  std::vector<std::string> order;
  // The secret's name is the last segment of each request path, so this list gives the order in
  // which the secrets were written.
  for (const auto& r : fj.requests()) order.push_back(r.path.substr(r.path.rfind('/') + 1));
  EXPECT_EQ(order, (std::vector<std::string>{"PULL_ENDPOINT_EU_2DWEST", "REGISTRY_USER", "REGISTRY_TOKEN"}));

  // A fresh server is used because the first one already holds the secrets, which would hide what
  // the failing run did and did not write.
  FakeForgejo other;
  other.addToken("fj-good", "dev");
  other.addRepository(kSlug);
  ctx.addresses.forgejoAPI = other.baseURL();
  other.http().fail("PUT", "/api/v1/repos/acme/shop/actions/secrets/REGISTRY_USER", 500, "");
  EXPECT_EQ(errorOf([&] {
              provider.SetSecrets(ctx, repo, {"dev", "fj-good"}, "https://p.example/7/b", reg, "");
            }),
            "set Forgejo secret REGISTRY_USER: Forgejo API PUT /repos/acme/shop/actions/secrets/REGISTRY_USER: "
            "HTTP 500");
  // The endpoint came before the failing REGISTRY_USER and stays stored; REGISTRY_TOKEN comes
  // after it and is not written. An empty target gives the plain name PULL_ENDPOINT.
  EXPECT_EQ(other.secrets(kSlug), (std::map<std::string, std::string>{{"PULL_ENDPOINT", "https://p.example/7/b"}}));
  EXPECT_EQ(errorOf([&] {
              provider.SetSecrets(ctx, repo, {"dev", ""}, "https://p.example/7/b", reg, "");
            }),
            "Forgejo token is required");
}

TEST(ForgejoProvider, FixedTexts) {
  // The trailing slash must not end up in the registry host checked at the end.
  ForgejoCICDProvider p(kWeb + "/");
  EXPECT_EQ(p.Name(), "Forgejo");
  EXPECT_EQ(p.Notes(),
            "Enable Forgejo Actions and provide a runner matching the selected label with Docker, Bash, Node.js (for "
            "checkout), curl and jq.");
  EXPECT_EQ(p.ManualTriggerHint(), "Or trigger the workflow manually via Forgejo Actions → workflow_dispatch");
  auto triggers = p.Triggers();
  ASSERT_EQ(triggers.size(), 2u);
  EXPECT_EQ(triggers[0].ID, "push");
  EXPECT_EQ(triggers[1].ID, "release");
  EXPECT_EQ(triggers[1].Description, "On published release events");
  // The name "default" and an empty target mean the same file, without a suffix.
  EXPECT_EQ(p.WorkflowPath("default"), ".forgejo/workflows/release.yml");
  EXPECT_EQ(p.WorkflowPath(""), ".forgejo/workflows/release.yml");
  // The capital P is written as an underscore and its hex code 50, so the case of a target's name
  // is not lost in the file name.
  EXPECT_EQ(p.WorkflowPath("Prod"), ".forgejo/workflows/release-_50rod.yml");
  EXPECT_EQ(p.Registry(), "git.example.com:3000");
}

// ---- runner labels and the menu ----

TEST(ForgejoRunnerLabels, ParsedInOrderWithoutRepeats) {
  const std::string labelError =
      "runner label must be nonempty and contain no control characters or workflow expressions";
  // Control characters are looked for in the whole text first, which is why a tab between two
  // words gives the plural message. Then each part is trimmed and checked, and an empty part is an
  // error, not skipped. A repeated label keeps its first place, and colons belong to the label.
  struct Case {
    std::string text;
    std::vector<std::string> labels;
    std::string error;
  } cases[] = {
      {"docker,docker,linux", {"docker", "linux"}, ""},
      {" linux , docker ", {"linux", "docker"}, ""},
      {"self-hosted", {"self-hosted"}, ""},
      {"ubuntu-22.04:docker://node:20", {"ubuntu-22.04:docker://node:20"}, ""},
      {"docker, ", {}, labelError},
      {"a,,b", {}, labelError},
      {"", {}, labelError},
      {"${{ matrix.os }}", {}, labelError},
      {"docker\tlinux", {}, "runner labels must not contain control characters"},
      {"docker\nlinux", {}, "runner labels must not contain control characters"},
      {"docker\xC2\x85", {}, "runner labels must not contain control characters"},
  };
  for (const auto& c : cases) {
    // A failed call leaves this list empty, which matches the empty list given in the error cases.
    std::vector<std::string> got;
    EXPECT_EQ(errorOf([&] { got = forgejoRunnerLabels(c.text); }), c.error) << c.text;
    EXPECT_EQ(got, c.labels) << c.text;
  }
}

TEST(ForgejoRunnerChoices, OnePerLabelInByteOrderNamingEveryRunner) {
  // The input has a label repeated on one runner, labels that could not be used in a workflow (an
  // expression and an empty one) and a name with an escape byte. The repeat counts once, the
  // unusable labels give no choice, and the byte is shown as text so that it cannot control the
  // terminal.
  std::vector<ForgejoRunner> runners{
      {1, "ci-2", "offline", {"docker", "Linux", "docker"}},
      {2, "ci-1", "online", {"docker", "arm", "${{ x }}", ""}},
      {3, "evil\x1b[31m", "idle", {"arm"}},
  };
  auto choices = forgejoRunnerChoices(runners);
  ASSERT_EQ(choices.size(), 3u);
  // Byte order puts capitals first: L is 0x4C and a is 0x61, so Linux comes before arm.
  EXPECT_EQ(choices[0].Label, "Linux");
  EXPECT_EQ(choices[0].Description, "Linux — ci-2 (offline)");
  EXPECT_EQ(choices[1].Label, "arm");
  EXPECT_EQ(choices[1].Description, "arm — ci-1 (online), evil\\x1b[31m (idle)");
  EXPECT_EQ(choices[2].Label, "docker");
  // Runners within a choice are sorted by name too: ci-1 comes first although ci-2 was listed
  // first.
  EXPECT_EQ(choices[2].Description, "docker — ci-1 (online), ci-2 (offline)");
  EXPECT_TRUE(forgejoRunnerChoices({}).empty());
  EXPECT_TRUE(forgejoRunnerChoices({{1, "x", "online", {" "}}}).empty());
}

// Drives the question loop alone, with runners given directly, so no server or provider takes
// part.
class ForgejoRunnerMenu : public ::testing::Test {
 protected:
  ForgejoRunnerMenu() {
    ctx.out = &out;
    ctx.err = &err;
    ctx.in = &in;
  }
  // Clears err before each run so that the counts cover one dialogue. Out is not cleared, so one
  // check after many runs covers them together.
  std::vector<std::string> ask(const std::string& answers, const std::vector<ForgejoRunner>& registered) {
    in.clear();
    in.str(answers);
    err.str("");
    // The choices give the numbered entries; the registered runners are needed as well, to tell
    // whether a single runner has the whole selection.
    return askForgejoRunnerLabels(ctx, registered, forgejoRunnerChoices(registered));
  }
  // Counts the occurrences in err, because a message shown twice or a question asked once too
  // often would go unnoticed in a plain search.
  size_t count(const std::string& text) const {
    size_t n = 0;
    const std::string e = err.str();
    for (size_t at = e.find(text); at != std::string::npos; at = e.find(text, at + 1)) ++n;
    return n;
  }

  std::ostringstream out, err;
  std::istringstream in;
  Context ctx;
  // A carries docker and linux, B carries arm: the menu is
  // [1] arm, [2] docker, [3] linux, [4] manual entry.
  const std::vector<ForgejoRunner> runners{{1, "A", "online", {"docker", "linux"}}, {2, "B", "idle", {"arm"}}};
};

TEST_F(ForgejoRunnerMenu, Answers) {
  const std::string invalid = "Select valid label numbers, or choose manual entry alone.\n";
  const std::string incompatible =
      "No available runner has all selected labels. Choose a compatible combination or enter labels manually.\n";
  const std::string manualIncompatible =
      "No available runner has all entered labels. Enter a compatible combination.\n";
  // Numbers may be separated by commas or blanks, repeats are dropped and the typed order is kept.
  // For "2 1" then "3 2", docker and arm have no runner in common, so the question is asked again
  // and linux, docker is taken. A last line without a newline still counts.
  struct Case {
    std::string answers;
    std::vector<std::string> labels;
    // In "1,4" the manual entry is mixed with a label, which is invalid. After a lone 4 the
    // dialogue stays in manual entry: "arm,docker" fits no runner, so "docker" is the second
    // manual prompt. The row starting with 0 has seven bad lines, including an empty one, a signed
    // number and one too large for an integer.
    int invalids, incompatibles, manualIncompatibles, manualPrompts;
  } cases[] = {
      {"3,2\n", {"linux", "docker"}, 0, 0, 0, 0},
      {"2 1\n3 2\n", {"linux", "docker"}, 0, 1, 0, 0},
      {"2 2 3 2\n", {"docker", "linux"}, 0, 0, 0, 0},
      {" 2,\t3 \r\n", {"docker", "linux"}, 0, 0, 0, 0},
      {"1,4\n4\nlinux, docker\n", {"linux", "docker"}, 1, 0, 0, 1},
      {"4\narm,docker\ndocker\n", {"docker"}, 0, 0, 1, 2},
      {"4\n,\ndocker,,\n linux \n", {"linux"}, 0, 0, 0, 3},
      {"0\nx\n\n5\n1-2\n+1\n99999999999999999999999\n1\n", {"arm"}, 7, 0, 0, 0},
      {"2", {"docker"}, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answers);
    EXPECT_EQ(ask(c.answers, runners), c.labels);
    EXPECT_EQ(count(invalid), static_cast<size_t>(c.invalids));
    EXPECT_EQ(count(incompatible), static_cast<size_t>(c.incompatibles));
    EXPECT_EQ(count(manualIncompatible), static_cast<size_t>(c.manualIncompatibles));
    EXPECT_EQ(count("Runner labels (comma-separated, execution environment first): "),
              static_cast<size_t>(c.manualPrompts));
    // The whole menu up to its question must appear once even when answers are refused, so a wrong
    // answer does not print the list again.
    EXPECT_EQ(count("Which runner labels should the deployment workflow require?\n"
                    "  [1] arm — B (idle)\n"
                    "  [2] docker — A (online)\n"
                    "  [3] linux — A (online)\n"
                    "  [4] Enter labels manually\n"
                    "Select one or more numbers, in order (for example 1,3): "),
              1u)
        << err.str();
  }
  // The dialogue goes to err alone, which keeps out free for the command's own output.
  EXPECT_EQ(out.str(), "");
}

TEST_F(ForgejoRunnerMenu, ParseErrorsInManualEntryAreShownAndAskedAgain) {
  // The first manual answer is an expression and the second contains a tab, so each of the two
  // label errors appears once before docker is accepted.
  EXPECT_EQ(ask("4\n${{ secrets.X }}\nx\ty\ndocker\n", runners), std::vector<std::string>{"docker"});
  EXPECT_EQ(count("runner label must be nonempty and contain no control characters or workflow expressions\n"), 1u);
  EXPECT_EQ(count("runner labels must not contain control characters\n"), 1u);
}

TEST_F(ForgejoRunnerMenu, WithoutChoicesAnyValidLabelsAreTaken) {
  // Two ways to have no choices: no runner at all, and a runner whose only label cannot be used.
  // Both go straight to manual entry, and with nothing to choose from the labels are not compared
  // with the registered runners. The empty first line accounts for the second prompt.
  for (const auto& none : {std::vector<ForgejoRunner>{}, std::vector<ForgejoRunner>{{1, "x", "online", {"${{"}}}}) {
    EXPECT_EQ(ask("\nnot-registered,docker\n", none), (std::vector<std::string>{"not-registered", "docker"}));
    EXPECT_EQ(count("Which runner labels"), 0u);
    EXPECT_EQ(count("Runner labels (comma-separated, execution environment first): "), 2u);
  }
}

TEST_F(ForgejoRunnerMenu, EndOfInputIsAnError) {
  // The exception carries the question that was open when the input ended. After an invalid 9 that
  // is still the menu, and after 4 it is the manual entry, also when a bad label was entered in
  // between.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Select one or more numbers, in order (for example 1,3): "},
      {"9\n", "Select one or more numbers, in order (for example 1,3): "},
      {"4\n", "Runner labels (comma-separated, execution environment first): "},
      {"4\n,\n", "Runner labels (comma-separated, execution environment first): "},
  };
  for (const auto& [answers, question] : cases) {
    SCOPED_TRACE(answers);
    try {
      ask(answers, runners);
      // Reached only if ask returns, which would mean that the end of input was taken for an
      // answer.
      ADD_FAILURE() << "no error";
    } catch (const term::EOFAtQuestion& e) {
      EXPECT_EQ(e.question(), question);
    }
  }
}

// Runs the selection through the provider, so the runners come from the fake's listing and the
// flag and no-input rules apply before the menu.
class ForgejoSelectRunner : public ForgejoProviderTest {
 protected:
  CICDRunner select(const std::string& answers, const std::string& flag = "", bool noInput = false) {
    input(answers);
    err.str("");
    return provider.SelectRunner(ctx, {kWeb, kSlug}, {"dev", "fj-good"}, flag, noInput);
  }
};

TEST_F(ForgejoSelectRunner, FlagNoInputAndListing) {
  fj.addRunner(kSlug, runnerJSON(1, "ci-1", "online", {"docker", "linux"}));
  fj.addRunner(kSlug, runnerJSON(2, "ci-2", "offline", {"docker"}));

  // The flag is taken as it is, without asking the server.
  auto r = select("", "docker,docker,linux-arm", true);
  // The repeated docker is dropped, and linux-arm is accepted although no runner on the fake has
  // it.
  EXPECT_EQ(r.Labels, (std::vector<std::string>{"docker", "linux-arm"}));
  EXPECT_FALSE(r.Cloud);
  EXPECT_TRUE(fj.requests().empty());
  EXPECT_EQ(errorOf([&] { select("", "docker, ", true); }),
            "runner label must be nonempty and contain no control characters or workflow expressions");
  // Without a flag and without input there is no way to choose, so the waiting answer "1" is not
  // used and no listing is requested, as the check below shows.
  EXPECT_EQ(errorOf([&] { select("1\n", "", true); }),
            "Forgejo requires --runner <label[,label...]> with --no-input; see " + kWeb +
                "/acme/shop/settings/actions/runners");
  EXPECT_TRUE(fj.requests().empty());

  // Piped answers on consecutive lines all reach the selection.
  r = select("1,3\n2,1\n");
  // The menu has docker as 1, linux as 2 and manual entry as 3. The line "1,3" is invalid because
  // it mixes in the manual entry, so "2,1" has to be there still for the second question; it gives
  // linux before docker.
  EXPECT_EQ(r.Labels, (std::vector<std::string>{"linux", "docker"}));
  EXPECT_NE(err.str().find("Choose one or more runner labels with Docker access, Bash, Node.js, curl and jq.\n"
                           "All selected labels must match the same runner. The first label chooses its execution "
                           "environment.\n"
                           "Which runner labels should the deployment workflow require?\n"
                           "  [1] docker — ci-1 (online), ci-2 (offline)\n"
                           "  [2] linux — ci-1 (online)\n"
                           "  [3] Enter labels manually\n"),
            std::string::npos)
      << err.str();
  EXPECT_EQ(fj.requests().at(0).header("Authorization"), "token fj-good");
  EXPECT_EQ(out.str(), "");
}

TEST_F(ForgejoSelectRunner, ListingFailureOrNoRunnersGoesToManualEntry) {
  // A listing that fails must not end the setup. The reason is shown and the user can enter labels
  // by hand.
  fj.http().fail("GET", "/api/v1/repos/acme/shop/actions/runners", 500, "boom");
  EXPECT_EQ(select("anything-goes\n").Labels, std::vector<std::string>{"anything-goes"});
  EXPECT_NE(err.str().find("Could not load Forgejo runners: Forgejo API GET /repos/acme/shop/actions/runners: HTTP "
                           "500\nEnter labels from " +
                           kWeb +
                           "/acme/shop/settings/actions/runners\n"
                           "Runner labels (comma-separated, execution environment first): "),
            std::string::npos)
      << err.str();
  // The body of the server's error answer is not repeated to the user; the message holds only the
  // method, path and status.
  EXPECT_EQ(err.str().find("boom"), std::string::npos);

  // This call relies on the failure above having been used up. The fake then lists no runners,
  // which leads to manual entry with a different explanation.
  EXPECT_EQ(select("docker,linux\n").Labels, (std::vector<std::string>{"docker", "linux"}));
  EXPECT_NE(err.str().find("No runner labels are available yet. Enter labels for a runner you will provide.\n"
                           "Runner labels (comma-separated, execution environment first): "),
            std::string::npos)
      << err.str();
  EXPECT_EQ(err.str().find("Which runner labels"), std::string::npos);
}

// ---- the workflow ----

// Each step's shell script, with the workflow expressions that the runner
// fills in before the shell sees them replaced by a plain word.
std::vector<std::string> stepScripts(const json::Value& doc) {
  std::vector<std::string> out;
  // Each level is looked up only if the one above was found, so a workflow without jobs or steps
  // becomes a test failure and not a null access.
  const json::Value* jobs = doc.find("jobs");
  const json::Value* deploy = jobs ? jobs->find("deploy") : nullptr;
  const json::Value* steps = deploy ? deploy->find("steps") : nullptr;
  if (!steps || !steps->isArray()) {
    ADD_FAILURE() << "no steps";
    return out;
  }
  // Matches from ${{ to the next }}, with no closing brace in between: "echo ${{ secrets.X }}"
  // becomes "echo EXPR". Left in place, the shell tools would read the expression as shell syntax.
  static const RE2 expr(R"(\$\{\{[^}]*\}\})");
  for (const auto& s : steps->asArray()) {
    const json::Value* run = s.find("run");
    // Steps that use an action have no script of their own and are left out, so positions in the
    // result are not step numbers.
    if (!run) continue;
    std::string script = run->asString();
    RE2::GlobalReplace(&script, expr, "EXPR");
    out.push_back(script);
  }
  return out;
}

TEST(ForgejoWorkflow, RendersForTheServerRegistryAndTheChosenLabels) {
  ForgejoCICDProvider p(kWeb);
  CICDPlan plan{true, {{"web", "", "web", "web/Dockerfile", ""}, {"worker", "", "my app", "", ""}}};
  CICDWorkflow wf;
  wf.Target = "staging";
  wf.Image = "git.example.com:3000/acme/shop";
  // The workflow record holds only a pointer, so the plan has to outlive each rendering below.
  wf.Plan = &plan;
  wf.Trigger = {"push", ""};
  wf.Branch = "develop";
  wf.Registry = {wf.Image, "git.example.com:3000", "dev", "fj-good", false};
  // No runner has been set yet. Rendering must refuse, because a guessed label could leave the job
  // waiting for a runner that does not exist.
  EXPECT_EQ(errorOf([&] { p.RenderWorkflow(wf); }),
            "select at least one Forgejo runner label interactively or with --runner; no default runner is assumed");

  wf.Runner = {{"self-hosted", "docker"}, false};
  const std::string text = p.RenderWorkflow(wf);
  EXPECT_NE(text.find("    runs-on: [\"self-hosted\",\"docker\"]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      - uses: https://code.forgejo.org/actions/checkout@v4\n"), std::string::npos);
  EXPECT_NE(text.find("docker login git.example.com:3000 -u \"$REGISTRY_USER\" --password-stdin"), std::string::npos);
  EXPECT_NE(text.find("REGISTRY_TOKEN: ${{ secrets.REGISTRY_TOKEN }}"), std::string::npos);
  EXPECT_NE(text.find("REGISTRY_USER: ${{ secrets.REGISTRY_USER }}"), std::string::npos);
  // Where GitHub has its permissions block, an empty line.
  EXPECT_NE(text.find("        shell: bash\n\n    env:\n"), std::string::npos);
  EXPECT_EQ(text.find("permissions:"), std::string::npos);
  // The registry record given to the renderer contains the real token. The text may only refer to
  // the secret by name, since the workflow file is meant to be committed.
  EXPECT_EQ(text.find("fj-good"), std::string::npos);

  json::Value doc = parseYAML(text);
  EXPECT_EQ(*doc.find("name"), json::Value("Release of a new version (staging)"));
  // The trigger key is written as a bare "on", which YAML 1.1 reads as the boolean true, so the
  // parsed document has it under "true".
  EXPECT_EQ(*doc.find("true")->find("push")->find("branches"), json::Value::strings({"develop"}));
  const json::Value& job = *doc.find("jobs")->find("deploy");
  EXPECT_EQ(*job.find("runs-on"), json::Value::strings({"self-hosted", "docker"}));
  EXPECT_EQ(*job.find("env")->find("IMAGE"), json::Value("git.example.com:3000/acme/shop"));
  // The target appears only in the secret's name. The job sees it as PULL_ENDPOINT for any target,
  // so the scripts need not know which target they serve.
  EXPECT_EQ(*job.find("env")->find("PULL_ENDPOINT"), json::Value("${{ secrets.PULL_ENDPOINT_STAGING }}"));

  auto scripts = stepScripts(doc);
  // Stops the test if steps are missing. The loop over the last two scripts subtracts 2 from the
  // size, which would wrap around on a shorter list.
  ASSERT_GE(scripts.size(), 9u);
  for (const auto& script : scripts) {
    // With -n bash only parses the script from its standard input and runs nothing, so no Docker
    // or network is needed.
    auto bash = runTool({"bash", "-n"}, script);
    EXPECT_EQ(bash.exitCode, 0) << bash.err << "\n" << script;
    // The linter is optional: on a machine without it only the syntax check applies.
    if (lookPath("shellcheck", pathEnv())) {
      // Warnings and errors only: the tag steps append to $GITHUB_ENV
      // unquoted, as the runner's own examples do (a path it controls).
      auto sc = runTool({"shellcheck", "-s", "bash", "-S", "warning", "-"}, script);
      EXPECT_EQ(sc.exitCode, 0) << sc.out << sc.err << "\n" << script;
    }
  }
  // The pull-endpoint scripts need nothing beyond POSIX sh.
  for (size_t i = scripts.size() - 2; i < scripts.size(); ++i) {
    // The scripts are picked by position, as the last two in the job. A new step added after them
    // would shift which ones are checked with sh.
    auto sh = runTool({"sh", "-n"}, scripts[i]);
    EXPECT_EQ(sh.exitCode, 0) << sh.err << "\n" << scripts[i];
  }

  // A single label is a plain string; the release trigger ignores the branch.
  wf.Runner = {{"docker"}, false};
  wf.Trigger = {"release", ""};
  // The default target adds no suffix, so the secret is plain PULL_ENDPOINT, the same name that
  // SetSecrets writes for an empty target.
  wf.Target = "default";
  json::Value single = parseYAML(p.RenderWorkflow(wf));
  EXPECT_EQ(*single.find("jobs")->find("deploy")->find("runs-on"), json::Value("docker"));
  EXPECT_EQ(*single.find("true")->find("release")->find("types"), json::Value::strings({"published"}));
  EXPECT_EQ(*single.find("jobs")->find("deploy")->find("env")->find("PULL_ENDPOINT"),
            json::Value("${{ secrets.PULL_ENDPOINT }}"));

  // Labels are checked again at rendering, wherever they came from. One valid label does not
  // excuse the other, as the runner would evaluate an expression in runs-on.
  wf.Runner = {{"docker", "${{ github.token }}"}, false};
  EXPECT_EQ(errorOf([&] { p.RenderWorkflow(wf); }),
            "runner label must be nonempty and contain no control characters or workflow expressions");
}

}  // namespace
}  // namespace dz::commands::cicd
