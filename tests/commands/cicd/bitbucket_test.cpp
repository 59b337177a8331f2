// Bitbucket Cloud: the REST client against the fake (origin guard, paging,
// variables by UUID, runner listings), the provider's choices (registry,
// Packages confirmation, runners, token), the pipeline file read back by
// an independent YAML parser with its script checked by bash and
// shellcheck, and `stacks setup-cicd` end to end in a real git repository.
#include "forge/bitbucket.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/cicd/bitbucket_provider.hpp"
#include "deploy/pipeline/bitbucket_pipeline.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_bitbucket.hpp"
#include "support/setup_cicd_project.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::cicd {
namespace {

using deploy::bitbucketRunnerLabels;

using forge::BitbucketClient;
using testing::at;
using testing::errorOf;
using testing::FakeBitbucket;
using testing::parseYAML;
using testing::runTool;

// Taken from the client's constant, so the expected images and login lines follow the host the
// code uses.
const std::string kPkg(forge::kBitbucketPackagesHost);

// Builds one runner in the JSON shape the API lists, with the stage nested under `state`. Stage
// defaults to ONLINE; tests pass another value to get an offline runner.
json::Value runner(const std::string& uuid, const std::string& name, std::vector<std::string> labels,
                   const std::string& stage = "ONLINE") {
  return json::Object{{"uuid", uuid},
                      {"name", name},
                      {"labels", json::Value::strings(labels)},
                      {"state", json::Object{{"stage", stage}}}};
}

// A context whose Bitbucket API is the fake.
class BitbucketTest : public ::testing::Test {
 protected:
  // Wires the context to the fixture's own streams and to the fake. The context keeps plain
  // pointers to `in`, `out` and `err`, which are members of the same object and so stay valid for
  // the whole test.
  BitbucketTest() {
    bb.addRepository("Acme/Shop");
    ctx.in = &in;
    ctx.out = &out;
    ctx.err = &err;
    ctx.addresses.bitbucketAPI = bb.baseURL();
  }
  // The default token is the one the fake accepts; another value is answered with HTTP 401.
  BitbucketClient client(const std::string& token = "bb-token") const {
    return BitbucketClient(forge::bitbucketAPIBase(ctx), token);
  }
  // Replacing the text is not enough: a stream that has hit its end keeps its eof and fail flags,
  // and every later read would fail at once. clear() resets them so that one fixture can serve
  // several rounds of answers.
  void input(const std::string& text) {
    in.str(text);
    in.clear();
  }

  FakeBitbucket bb;
  std::istringstream in;
  std::ostringstream out, err;
  Context ctx;
  BitbucketCICDProvider provider{{"https://bitbucket.org", "Acme/Shop"}};
  CICDRepository repo{"https://bitbucket.org", "Acme/Shop"};
};

TEST_F(BitbucketTest, RequestsStayInsideTheAPIBase) {
  const std::string base = bb.baseURL();
  const std::string outside = "Bitbucket API URL outside configured API origin refused";
  // An empty error means the request goes through. The accepted forms are a relative path with or
  // without a leading slash and a full URL under the base. "/2.0x/repositories" shows that a plain
  // prefix match on "/2.0" would not do, and the ".." cases show that dot segments count, whether
  // written plainly or as %2E%2E.
  struct Case {
    std::string target;
    std::string error;
  } cases[] = {
      {"repositories/Acme/Shop", ""},
      {"/repositories/Acme/Shop", ""},
      {base + "/2.0/repositories/Acme/Shop", ""},
      {"http://127.0.0.2:" + std::to_string(bb.http().port()) + "/2.0/repositories/Acme/Shop", outside},
      {"https://127.0.0.1:" + std::to_string(bb.http().port()) + "/2.0/repositories/Acme/Shop", outside},
      {"http://user:pw@127.0.0.1:" + std::to_string(bb.http().port()) + "/2.0/repositories/Acme/Shop", outside},
      {base + "/2.0", outside},
      {base + "/2.0x/repositories", outside},
      {base + "/internal", outside},
      {base + "/2.0/../internal", outside},
      {"repositories/%2E%2E/x", outside},
      {"repositories/Acme/Shop HTTP/1.1\r\nX-Evil: 1",
       "invalid Bitbucket API URL repositories/Acme/Shop HTTP/1.1\\r\\nX-Evil: 1"},
      {"repositories/Acme/Missing", "Bitbucket API GET /2.0/repositories/Acme/Missing: HTTP 404"},
  };
  for (const auto& c : cases) {
    // Emptied for each case, so the count below belongs to this target alone.
    bb.http().clearRequests();
    EXPECT_EQ(errorOf([&] { client().request("GET", c.target); }), c.error) << c.target;
    // The condition before the question mark is the whole `||`. One request is expected on success
    // and for the 404, which is the fake's own answer; a refused target must send none, so the
    // token never leaves for another host.
    EXPECT_EQ(bb.requests().size(), c.error.find("HTTP 404") != std::string::npos || c.error.empty() ? 1u : 0u)
        << c.target;
  }
  EXPECT_EQ(errorOf([&] { client("wrong").GetRepository("Acme/Shop"); }),
            "Bitbucket API GET /2.0/repositories/Acme/Shop: HTTP 401");

  json::Value body = json::Object{{"k", "v"}}, answer;
  // The route returns the request body, so comparing the answer with `body` covers both writing
  // and reading JSON.
  bb.http().route("POST", "/2.0/echo",
                  [](const testing::FakeRequest& r) { return testing::FakeResponse::json(r.req.json()); });
  client().request("POST", "echo", &body, &answer);
  EXPECT_EQ(answer, body);
  auto sent = bb.requests("POST", "/2.0/echo").at(0);
  EXPECT_EQ(sent.header("Authorization"), "Bearer bb-token");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  // The bearer header is the only credential expected on a Bitbucket request.
  EXPECT_FALSE(sent.header("X-API-Key"));

  // Exactly two nonempty segments are required: one, three or an empty side are refused.
  for (const char* slug : {"Acme", "Acme/Shop/x", "/Shop", "Acme/"})
    EXPECT_EQ(errorOf([&] { forge::bitbucketRepoPath(slug); }), "expected workspace/repository") << slug;
  // Each segment is percent-encoded by itself, so the slash between them survives while the blank
  // becomes %20 and the braces %7B and %7D.
  EXPECT_EQ(forge::bitbucketRepoPath("a b/{c}"), "repositories/a%20b/%7Bc%7D");
}

TEST_F(BitbucketTest, VariablesArePagedAndWrittenByUUID) {
  // Three variables at two per page take two GETs, which the count below checks.
  bb.setPageSize(2);
  bb.seedVariable("Acme/Shop", {"{u-1}", "PULL_ENDPOINT", "old", true});
  bb.seedVariable("Acme/Shop", {"{u-2}", "OTHER", "x", false});
  bb.seedVariable("Acme/Shop", {"{u-3}", "REGISTRY_USER", "old-user", true});
  auto listed = client().ListVariables("Acme/Shop");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].UUID, "{u-3}");
  EXPECT_EQ(bb.requests("GET", "/2.0/repositories/Acme/Shop/pipelines_config/variables").size(), 2u);

  bb.http().clearRequests();
  // Setting is an update or a create for each key. PULL_ENDPOINT is already listed and is PUT
  // under its UUID {u-1}, whose braces are encoded in the path; REGISTRY_TOKEN is not listed and
  // is POSTed.
  client().SetVariables("Acme/Shop", {{"PULL_ENDPOINT", "https://p/1"}, {"REGISTRY_TOKEN", "t"}});
  EXPECT_EQ(bb.requests("PUT", "/2.0/repositories/Acme/Shop/pipelines_config/variables/%7Bu-1%7D").size(), 1u);
  auto posted = bb.requests("POST", "/2.0/repositories/Acme/Shop/pipelines_config/variables").at(0);
  // New variables are created as secured, so Bitbucket does not show their value again.
  EXPECT_EQ(posted.body, R"({"type":"pipeline_variable","key":"REGISTRY_TOKEN","value":"t","secured":true})");
  EXPECT_EQ(bb.variable("Acme/Shop", "PULL_ENDPOINT").value, "https://p/1");
  EXPECT_TRUE(bb.variable("Acme/Shop", "REGISTRY_TOKEN").secured);
  // Three seeded plus one created; the update of PULL_ENDPOINT adds none.
  EXPECT_EQ(bb.variables("Acme/Shop").size(), 4u);

  // An existing variable without a UUID has no address for the PUT. It is reported, and not
  // created a second time under the same key.
  bb.seedVariable("Acme/Shop", {"", "LEGACY", "x", true});
  EXPECT_EQ(errorOf([&] {
              client().SetVariables("Acme/Shop", {{"LEGACY", "y"}});
            }),
            "Bitbucket variable LEGACY has no UUID");

  // Paging that leaves the API, and paging without end.
  auto nextPage = [](std::string next) {
    return [next](const testing::FakeRequest&) {
      return testing::FakeResponse::json(json::Object{{"values", json::Array{}}, {"next", next}});
    };
  };
  const std::string path = "/2.0/repositories/Acme/Shop/pipelines_config/variables";
  // The origin check covers links that come back from the server as well as targets passed by the
  // caller.
  bb.http().route("GET", path, nextPage("https://elsewhere.example/2.0/x"));
  EXPECT_EQ(errorOf([&] { client().ListVariables("Acme/Shop"); }),
            "Bitbucket API URL outside configured API origin refused");
  bb.http().clearRequests();
  // The page names itself as the next one, so only the page limit can end the loop.
  bb.http().route("GET", path, nextPage(bb.baseURL() + path));
  EXPECT_EQ(errorOf([&] { client().ListVariables("Acme/Shop"); }), "Bitbucket pagination exceeded 1000 pages");
  // Exactly 1000 requests are sent: the limit is applied before the request for page 1001.
  EXPECT_EQ(bb.requests("GET", path).size(), 1000u);
}

TEST_F(BitbucketTest, RunnersFromRepositoryThenWorkspaceOnce) {
  // One runner per page makes both listings page, so the order and the merging are tested across
  // pages.
  bb.setPageSize(1);
  bb.addRepoRunner("Acme/Shop", runner("{r1}", "repo-1", {"self.hosted", "linux"}));
  bb.addRepoRunner("Acme/Shop", runner("{w1}", "shared", {"self.hosted", "linux", "big"}));
  // {w1} is visible from the repository and from the workspace. The four entries give three
  // runners, because a UUID already seen is skipped; repository runners come first.
  bb.addWorkspaceRunner("Acme", runner("{w1}", "shared", {"self.hosted", "linux", "big"}));
  bb.addWorkspaceRunner("Acme", runner("{w2}", "win", {"windows"}, "OFFLINE"));
  auto list = client().ListRunners("Acme/Shop");
  EXPECT_EQ(list.Error, "");
  ASSERT_EQ(list.Runners.size(), 3u);
  EXPECT_EQ(list.Runners[0].Name, "repo-1");
  EXPECT_EQ(list.Runners[1].UUID, "{w1}");
  EXPECT_EQ(list.Runners[2].Stage, "OFFLINE");
  EXPECT_EQ(list.Runners[1].Labels, (std::vector<std::string>{"self.hosted", "linux", "big"}));

  // A listing that fails part-way keeps what it found; the other still runs.
  const json::Value firstPage = json::Object{{"values", json::Array{runner("{r9}", "first", {"linux"})}},
                                             {"next", "https://elsewhere.example/2.0/x"}};
  // Given status 200, fail() serves a fixed body: a good first page whose `next` link leaves the
  // API. The runner {r9} on it must survive the refusal of the second page.
  bb.http().fail("GET", "/2.0/repositories/Acme/Shop/pipelines-config/runners", 200, json::write(firstPage));
  bb.http().fail("GET", "/2.0/workspaces/Acme/pipelines-config/runners", 403, "no");
  list = client().ListRunners("Acme/Shop");
  ASSERT_EQ(list.Runners.size(), 1u);
  EXPECT_EQ(list.Runners[0].UUID, "{r9}");
  // Both problems are reported in listing order, joined by "; ", next to the partial result.
  EXPECT_EQ(list.Error,
            "Bitbucket API URL outside configured API origin refused; "
            "Bitbucket API GET /2.0/workspaces/Acme/pipelines-config/runners: HTTP 403");
}

TEST(BitbucketRunnerLabels, NormaliseOrRefuse) {
  const std::string amd64 =
      "Bitbucket deployment currently requires an amd64 Linux Docker runner; select cloud or labels including linux";
  // Labels are trimmed, blanks dropped, `linux` and `self.hosted` added, duplicates removed and
  // the rest sorted by byte value. So {" linux ", "", "self.hosted", "Big_1", "linux"} gives
  // Big_1, linux, self.hosted, with the capital first. An unsuitable label such as linux.arm64
  // refuses the whole set, even next to docker.
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> labels;
    std::string error;
  } cases[] = {
      {{"docker"}, {"docker", "linux", "self.hosted"}, ""},
      {{" linux ", "", "self.hosted", "Big_1", "linux"}, {"Big_1", "linux", "self.hosted"}, ""},
      {{"docker", "linux.arm64"}, {}, amd64},
      {{"windows"}, {}, amd64},
      {{"linux.shell"}, {}, amd64},
      {{"", " "}, {}, "runner labels are required"},
      {{"a b"}, {}, "Bitbucket runner labels must contain only letters, numbers, dots, underscores and hyphens"},
      {{"${{x}}"}, {}, "runner label must be nonempty and contain no control characters or workflow expressions"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so that after a refusal it is still empty and matches the empty
    // `labels` of that case.
    std::vector<std::string> got;
    EXPECT_EQ(errorOf([&] { got = bitbucketRunnerLabels(c.in); }), c.error) << join(c.in, ",");
    EXPECT_EQ(got, c.labels);
  }
}

TEST_F(BitbucketTest, SelectRunner) {
  bb.addRepoRunner("Acme/Shop", runner("{r1}", "builder\x1b", {"self.hosted", "linux", "docker"}));
  // A macOS runner cannot take a Linux Docker build. It is left out of the menu, which makes
  // manual entry number 3 and not 4.
  bb.addWorkspaceRunner("Acme", runner("{r2}", "mac", {"self.hosted", "macos"}));
  const std::vector<std::string> dockerLabels{"docker", "linux", "self.hosted"};
  // A flag is used without asking, and an empty flag with noInput falls back to the hosted runner.
  // Otherwise the answers drive the menu: "3" followed by "gpu, docker" is split at the comma and
  // normalised to docker, gpu, linux, self.hosted.
  struct Case {
    std::string flag;
    bool noInput;
    std::string answers;
    CICDRunner want;
    std::string error;
  } cases[] = {
      {"cloud", false, "", {{}, true}, ""},
      {"", true, "", {{}, true}, ""},
      {"docker", true, "", {dockerLabels, false}, ""},
      {"docker,linux.arm64", false, "", {}, "Bitbucket deployment"},
      {"", false, "1\n", {{}, true}, ""},
      {"", false, "2\n", {dockerLabels, false}, ""},
      {"", false, "3\ngpu, docker\n", {{"docker", "gpu", "linux", "self.hosted"}, false}, ""},
      {"", false, "3\n\n", {}, "runner labels are required"},
  };
  for (const auto& c : cases) {
    input(c.answers);
    CICDRunner got;
    std::string e = errorOf([&] { got = provider.SelectRunner(ctx, repo, {"", "bb-token"}, c.flag, c.noInput); });
    // Only the start of the message is compared. For a case without an error that start is empty
    // and would match whatever came back, so the next check is what proves that no error was
    // raised.
    EXPECT_EQ(e.substr(0, c.error.size()), c.error) << c.flag << "/" << c.answers;
    EXPECT_EQ(e.empty(), c.error.empty()) << e;
    EXPECT_EQ(got.Labels, c.want.Labels) << c.flag << "/" << c.answers;
    EXPECT_EQ(got.Cloud, c.want.Cloud) << c.flag << "/" << c.answers;
  }
  // The menu shows the usable runner only, its name escaped.
  EXPECT_NE(err.str().find("Where should Bitbucket Pipelines run?\n"
                           "  [1] Atlassian-hosted Linux runner (cloud)\n"
                           "  [2] builder\\x1b (ONLINE): docker, linux, self.hosted\n"
                           "  [3] Enter Linux Docker runner labels manually\n"),
            std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("Runner labels (comma-separated; self.hosted and linux are added): "), std::string::npos);

  // Runners that cannot be listed leave the hosted and manual entries.
  err.str("");
  bb.http().fail("GET", "/2.0/workspaces/Acme/pipelines-config/runners", 403, "");
  input("1\n");
  // A failed listing is reported and the menu still works: answer 1 picks the hosted runner.
  EXPECT_TRUE(provider.SelectRunner(ctx, repo, {"", "bb-token"}, "", false).Cloud);
  EXPECT_NE(err.str().find("Could not list self-hosted Bitbucket runners: Bitbucket API GET "
                           "/2.0/workspaces/Acme/pipelines-config/runners: HTTP 403\n"),
            std::string::npos);
  // Not even paging without end.
  const std::string endless = "/2.0/workspaces/Acme/pipelines-config/runners";
  // Each page links to itself, so the listing ends at the page limit. That error has to be handled
  // like the 403 before it and leave a usable menu.
  bb.http().route("GET", endless, [this, endless](const testing::FakeRequest&) {
    return testing::FakeResponse::json(json::Object{{"values", json::Array{}}, {"next", bb.baseURL() + endless}});
  });
  input("2\ndocker\n");
  EXPECT_EQ(provider.SelectRunner(ctx, repo, {"", "bb-token"}, "", false).Labels, dockerLabels);
  EXPECT_NE(err.str().find("Could not list self-hosted Bitbucket runners: Bitbucket pagination exceeded 1000 pages\n"),
            std::string::npos);
}

TEST_F(BitbucketTest, ConfigureRegistry) {
  const std::string creds =
      "provide --registry-user (or REGISTRY_USER / BITBUCKET_EMAIL for native Packages) and "
      "REGISTRY_TOKEN (native Packages can reuse BITBUCKET_TOKEN)";
  // `want` lists image, host, user name, token and the native flag. With no image given, the
  // repository Acme/Shop becomes acme/shop on the Packages host. For an external image the host is
  // the part before the first slash, port included: registry.example.com:5000. Native Packages may
  // reuse the Bitbucket e-mail and token; an external registry must not, so with only
  // BITBUCKET_EMAIL set it is refused.
  struct Case {
    std::string name;
    std::string image;
    std::string flagUser;
    std::map<std::string, std::string> env;
    std::string answers;  // empty: --no-input
    CICDRegistry want;
    std::string error;
  } cases[] = {
      {"native default",
       "",
       "",
       {{"BITBUCKET_EMAIL", "me@acme.example"}},
       "",
       {kPkg + "/acme/shop", kPkg, "me@acme.example", "bb-token", true},
       ""},
      {"native, flag user and own token",
       kPkg + "/acme/web",
       "ci@acme.example",
       {{"BITBUCKET_EMAIL", "me@acme.example"}, {"REGISTRY_TOKEN", "pkg-token"}},
       "",
       {kPkg + "/acme/web", kPkg, "ci@acme.example", "pkg-token", true},
       ""},
      {"native without user", "", "", {}, "", {}, creds},
      {"native other workspace",
       kPkg + "/other/shop",
       "u",
       {},
       "",
       {},
       "native Bitbucket image must belong to the repository's workspace"},
      {"native three segments",
       kPkg + "/acme/shop/web",
       "u",
       {},
       "",
       {},
       "Bitbucket Packages images must use " + kPkg + "/workspace/package"},
      {"external",
       "registry.example.com:5000/acme/shop",
       "",
       {{"REGISTRY_USER", "robot"}, {"REGISTRY_TOKEN", "secret"}, {"BITBUCKET_EMAIL", "me@acme.example"}},
       "",
       {"registry.example.com:5000/acme/shop", "registry.example.com:5000", "robot", "secret", false},
       ""},
      {"external does not reuse the Bitbucket login",
       "registry.example.com/acme/shop",
       "",
       {{"BITBUCKET_EMAIL", "me@acme.example"}},
       "",
       {},
       creds},
      {"bad image",
       "Registry.example.com/acme/shop",
       "u",
       {},
       "",
       {},
       "--image must be a fully qualified lowercase registry/namespace/image without a tag or digest"},
      {"asked: external",
       "",
       "",
       {},
       "2\n ghcr.io/acme/shop \n robot \nsecret\n",
       {"ghcr.io/acme/shop", "ghcr.io", "robot", "secret", false},
       ""},
      {"asked: packages",
       "",
       "",
       {},
       "1\nme@acme.example\n",
       {kPkg + "/acme/shop", kPkg, "me@acme.example", "bb-token", true},
       ""},
      {"asked: empty image", "", "", {}, "2\n\n", {}, "image name is required"},
  };
  for (const auto& c : cases) {
    SetupCICDOpts opts;
    // Cases without answers run as --no-input, where a missing value is an error and not a prompt.
    opts.NoInput = c.answers.empty();
    opts.Image = c.image;
    opts.RegistryUser = c.flagUser;
    // A fresh environment for each case keeps a REGISTRY_TOKEN from an earlier one from filling a
    // gap in a later one.
    ctx.env = Environment();
    for (const auto& [k, v] : c.env) ctx.env.set(k, v);
    input(c.answers);
    CICDRegistry got;
    // The credentials hold only the Bitbucket token. Where `want` shows "bb-token", it has been
    // reused from here as the registry password.
    EXPECT_EQ(errorOf([&] { got = provider.ConfigureRegistry(ctx, repo, {"", "bb-token"}, opts); }), c.error) << c.name;
    // A refused case leaves `got` as constructed, which matches the empty `want`.
    EXPECT_EQ(got.Image, c.want.Image) << c.name;
    EXPECT_EQ(got.Host, c.want.Host) << c.name;
    EXPECT_EQ(got.Username, c.want.Username) << c.name;
    EXPECT_EQ(got.Token, c.want.Token) << c.name;
    EXPECT_EQ(got.Native, c.want.Native) << c.name;
  }
  // The prompts of all cases gather in `err`, which is not reset in the loop, so they can be
  // looked up here in one go.
  EXPECT_NE(err.str().find("Where should pipeline images be published?\n"
                           "  [1] Bitbucket Packages (requires enabled Packages and pre-created images)\n"
                           "  [2] External container registry\n"),
            std::string::npos);
  // The first three prompts belong to the external choice, the last to Packages, where just the
  // e-mail is asked because the token is already known.
  for (const char* prompt : {"Full image name without tag (registry/namespace/image): ", "Registry username: ",
                             "Registry token/password: ", "Atlassian account email for Talvo registry pulls: "})
    EXPECT_NE(err.str().find(prompt), std::string::npos) << prompt;
}

TEST_F(BitbucketTest, PackagesConfirmation) {
  const CICDRegistry native{kPkg + "/acme/shop", kPkg, "u", "t", true};
  // The second image has no name and therefore takes the base image name: this plan needs
  // acme/shop-web and acme/shop.
  const CICDPlan multi{true, {{"web", "", "web", "", ""}, {"", "", ".", "", ""}}};
  const CICDPlan single{false, {{"", "", ".", "", ""}}};
  // The flag confirms without a question. Without it, --no-input is refused, and an interactive
  // run accepts only "y" in either case with blanks around it trimmed; "yes" counts as a refusal.
  struct Case {
    const CICDPlan* plan;
    bool ready;
    std::string answers;  // empty: --no-input
    std::string error;
  } cases[] = {
      {&single, true, "", ""},
      {&single, false, "",
       "confirm native Packages eligibility and pre-created image packages with "
       "--bitbucket-packages-ready, or use --image for an external registry"},
      {&multi, false, " Y \n", ""},
      {&multi, false, "yes\n", "create the image packages, then rerun setup-cicd, or select an external registry"},
  };
  for (const auto& c : cases) {
    // The output is compared whole below, so the text of the previous case has to go.
    out.str("");
    input(c.answers);
    SetupCICDOpts opts;
    opts.NoInput = c.answers.empty();
    opts.BitbucketPackagesReady = c.ready;
    EXPECT_EQ(errorOf([&] { provider.ValidateImages(ctx, *c.plan, native, opts); }), c.error);
    const std::string names = c.plan->Multi ? kPkg + "/acme/shop-web\n  " + kPkg + "/acme/shop" : kPkg + "/acme/shop";
    // The list of packages is printed before the decision, so it appears in the refused cases and
    // with the flag set too.
    EXPECT_EQ(out.str(),
              "Bitbucket Packages must be enabled (eligible monthly Standard/Premium team workspace linked to an "
              "Atlassian organization). Create these image packages and link them to this repository before the "
              "first build:\n  " +
                  names + "\n");
  }
  EXPECT_NE(err.str().find("Are Packages enabled and all listed image packages created and linked? [y/N] "),
            std::string::npos);

  // An external registry needs no confirmation.
  out.str("");
  SetupCICDOpts noInput;
  // The same options with a native registry would be refused, as the second case above shows.
  noInput.NoInput = true;
  provider.ValidateImages(ctx, single, {"registry.example.com/acme/shop", "registry.example.com", "u", "t", false},
                          noInput);
  EXPECT_EQ(out.str(), "");
}

TEST_F(BitbucketTest, Authenticate) {
  config::Config cfg;
  // The variable is used first and trimmed, so " bb-token\n" works. A typed answer of blanks trims
  // to nothing and gives the same message as a run without input. "wrong" is well formed and fails
  // only once the repository is requested.
  struct Case {
    std::string envToken;
    std::string answers;  // empty: --no-input
    std::string error;
  } cases[] = {
      {"", "", "set BITBUCKET_TOKEN or run setup-cicd interactively"},
      {" bb-token\n", "", ""},
      {"", "bb-token\n", ""},
      {"", "  \n", "set BITBUCKET_TOKEN or run setup-cicd interactively"},
      {"wrong", "", "Bitbucket API GET /2.0/repositories/Acme/Shop: HTTP 401"},
  };
  for (const auto& c : cases) {
    ctx.env = Environment();
    // An empty `envToken` leaves the variable unset.
    if (!c.envToken.empty()) ctx.env.set("BITBUCKET_TOKEN", c.envToken);
    input(c.answers);
    CICDCredentials got;
    EXPECT_EQ(errorOf([&] { got = provider.Authenticate(ctx, cfg, c.answers.empty()); }), c.error) << c.envToken;
    // A token that fails the check is not handed back: the result stays empty on every error.
    EXPECT_EQ(got.Token, c.error.empty() ? "bb-token" : "");
    EXPECT_EQ(got.Username, "");
  }
  EXPECT_NE(
      out.str().find("Create a scoped Atlassian API token at "
                     "https://id.atlassian.com/manage-profile/security/api-tokens with read:repository:bitbucket, "
                     "read:pipeline:bitbucket and admin:pipeline:bitbucket."),
      std::string::npos);
  EXPECT_NE(err.str().find("Bitbucket API token: "), std::string::npos);
  // Neither stream may contain the token, whether it came from the environment or was typed.
  EXPECT_EQ((out.str() + err.str()).find("bb-token"), std::string::npos);

  // Reading the repository is not enough: the pipeline scopes must read
  // the variables too.
  ctx.env.set("BITBUCKET_TOKEN", "bb-token");
  // The token itself is good and the repository can be read, so the failure comes from the second
  // request. The prefix tells the user which permission is missing.
  bb.http().fail("GET", "/2.0/repositories/Acme/Shop/pipelines_config/variables", 403, "");
  EXPECT_EQ(errorOf([&] { provider.Authenticate(ctx, cfg, true); }),
            "read repository pipeline variables: Bitbucket API GET "
            "/2.0/repositories/Acme/Shop/pipelines_config/variables: HTTP 403");
}

// The pipeline file, its structure read back and its script checked.
struct Rendered {
  std::string text;
  json::Value doc;
  std::string script;
};

// Renders a workflow and puts the result through independent tools: a YAML parser for the
// structure, bash and shellcheck for the script. The tests go through here, so each variant they
// render gets the same checks before its own expectations.
Rendered renderChecked(const CICDWorkflow& wf) {
  Rendered r;
  r.text = BitbucketCICDProvider({"https://bitbucket.org", "acme/shop"}).RenderWorkflow(wf);
  r.doc = parseYAML(r.text);
  const json::Value& steps = at(r.doc, {"definitions", "steps"});
  // Guards the indexing below. ASSERT macros need a function returning void, so the failure is
  // recorded by hand and the unfinished result returned.
  if (!steps.isArray() || steps.asArray().empty()) {
    ADD_FAILURE() << r.text;
    return r;
  }
  // The whole script is a single block entry, so element 0 is all of it and shell state such as
  // `set -eu` and exported variables carries through.
  r.script = at(steps.asArray()[0], {"step", "script"}).asArray().at(0).asString();
  // With -n bash only parses the script and runs none of it.
  auto bash = runTool({"bash", "-n"}, r.script);
  EXPECT_EQ(bash.exitCode, 0) << bash.err << "\n" << r.script;
  auto sc = runTool({"shellcheck", "-s", "bash", "-"}, r.script);
  EXPECT_EQ(sc.exitCode, 0) << sc.out << sc.err << "\n" << r.script;
  return r;
}

TEST(BitbucketPipeline, DefaultTargetNativeSingleImage) {
  CICDWorkflow wf;
  wf.Target = "default";
  wf.Image = kPkg + "/acme/shop";
  wf.Trigger = {"push", ""};
  wf.Branch = "main";
  wf.Runner = {{}, true};
  wf.Registry = {wf.Image, kPkg, "u", "t", true};
  auto r = renderChecked(wf);
  // Everything ahead of the script block is compared exactly; the script is checked through its
  // parsed form further down.
  EXPECT_EQ(r.text.substr(0, r.text.find("          - |\n")),
            "image: atlassian/default-image:5\n\n"
            "definitions:\n"
            "  steps:\n"
            "    - step: &talvo-deploy\n"
            "        name: Build and deploy to Talvo\n"
            "        max-time: 60\n"
            "        services:\n"
            "          - docker\n"
            "        script:\n");
  // The step is defined once under an anchor, and both pipelines refer to it by alias. The branch
  // and the manual run therefore cannot drift apart.
  EXPECT_TRUE(endsWith(r.text,
                       "\n\npipelines:\n"
                       "  branches:\n"
                       "    \"main\":\n"
                       "      - step: *talvo-deploy\n"
                       "  custom:\n"
                       "    talvo-deploy:\n"
                       "      - variables:\n"
                       "          - name: VERSION\n"
                       "            default: latest\n"
                       "      - step: *talvo-deploy\n"));
  // Read through the parser, the alias has to resolve to the full step, name included.
  const json::Value& step = at(r.doc, {"pipelines", "branches", "main"}).asArray().at(0);
  EXPECT_EQ(at(step, {"step", "name"}).asString(), "Build and deploy to Talvo");
  // The variables entry must be the first item, ahead of the step that uses them.
  EXPECT_EQ(at(r.doc, {"pipelines", "custom", "talvo-deploy"}).asArray().at(0),
            json::parse(R"({"variables":[{"name":"VERSION","default":"latest"}]})"));
  // The default target uses the PULL_ENDPOINT variable directly, so the script opens with `set
  // -eu` and not with an export line.
  EXPECT_TRUE(startsWith(r.script, "set -eu\ncommand -v docker >/dev/null\n"));
  // The password reaches docker through a pipe, which keeps it out of the argument list, and the
  // file holds only the variable's name.
  EXPECT_NE(r.script.find("\nprintf '%s' \"$BITBUCKET_PACKAGES_TOKEN\" | docker login " + kPkg +
                          " -u \"$BITBUCKET_PACKAGES_USERNAME\" --password-stdin\n"
                          "docker build --platform linux/amd64 -t " +
                          kPkg + "/acme/shop:\"$TAG_NAME\" .\n"),
            std::string::npos)
      << r.script;
  EXPECT_NE(r.script.find("\n(\nset -eu\nresponse_file=\"$(mktemp)\""), std::string::npos);
  // Running on to the last line means the wait ran out, so the script has to end in a nonzero exit
  // for the step to fail.
  EXPECT_TRUE(endsWith(r.script, "echo \"Pull+Up did not finish within 15 minutes.\"\nexit 1\n"));
  EXPECT_EQ(r.text.find("runs-on"), std::string::npos);
}

TEST(BitbucketPipeline, NamedTargetTagsSelfHostedMultiImageExternal) {
  // One image has its own Dockerfile and a build context with a blank in it, the other relies on
  // the defaults. The images are named by suffix: shop-web and shop-worker.
  const CICDPlan plan{true, {{"web", "", "web app", "docker/web.Dockerfile", ""}, {"worker", "", "worker", "", ""}}};
  CICDWorkflow wf;
  wf.Target = "eu-west";
  wf.Image = "registry.example.com:5000/acme/shop";
  // The workflow holds a pointer, so `plan` has to outlive both renderings below.
  wf.Plan = &plan;
  wf.Trigger = {"tags", ""};
  // One label is given and three are expected in the file: rendering normalises the labels as
  // well.
  wf.Runner = {{"docker"}, false};
  // The host is left empty and the login line still gets registry.example.com:5000, derived from
  // the image. A host that is set has to agree with the image, see Refusals.
  wf.Registry = {wf.Image, "", "u", "t", false};
  auto r = renderChecked(wf);
  EXPECT_NE(r.text.find("        max-time: 60\n        runs-on: [\"docker\",\"linux\",\"self.hosted\"]\n"),
            std::string::npos);
  // Counted after parsing, to show that the labels are a real YAML list and not one string.
  EXPECT_EQ(at(r.doc, {"definitions", "steps"}).asArray().at(0).find("step")->find("runs-on")->asArray().size(), 3u);
  // The star has to be quoted, because a bare one starts an alias in YAML.
  EXPECT_NE(r.text.find("  tags:\n    '*':\n      - step: *talvo-deploy\n"), std::string::npos);
  EXPECT_TRUE(at(r.doc, {"pipelines", "tags", "*"}).isArray());
  // Each named target has its own variable in the repository. The name is upper-cased and the
  // hyphen written as _2D, its ASCII code in hex, so eu-west gives EU_2DWEST. The export maps it
  // back to PULL_ENDPOINT for the rest of the script.
  EXPECT_TRUE(startsWith(r.script, "export PULL_ENDPOINT=\"${PULL_ENDPOINT_EU_2DWEST}\"\nset -eu\n"));
  EXPECT_NE(r.script.find("printf '%s' \"$REGISTRY_TOKEN\" | docker login registry.example.com:5000 -u "
                          "\"$REGISTRY_USER\" --password-stdin\n"),
            std::string::npos);
  // The context is quoted for the shell because of its blank; unquoted, docker would see two
  // arguments.
  EXPECT_NE(r.script.find("docker build --platform linux/amd64 -t registry.example.com:5000/acme/shop-web:"
                          "\"$TAG_NAME\" -f docker/web.Dockerfile 'web app'\n"),
            std::string::npos);
  // Besides the version tag each build is pushed as latest, checked here on the second image.
  EXPECT_NE(r.script.find("docker push registry.example.com:5000/acme/shop-worker:latest\n"), std::string::npos);

  // A branch that needs quoting stays one YAML key.
  wf.Trigger = {"push", ""};
  // Unquoted, ": " would start a mapping and " #" a comment.
  wf.Branch = "feature: x #1";
  wf.Runner = {{}, true};
  r = renderChecked(wf);
  EXPECT_TRUE(at(r.doc, {"pipelines", "branches", "feature: x #1"}).isArray()) << r.text;
}

TEST(BitbucketPipeline, Refusals) {
  // A valid base workflow. Each case changes one thing in a copy, so a refusal can be traced to
  // that change.
  CICDWorkflow wf;
  wf.Target = "default";
  wf.Image = "registry.example.com/acme/shop";
  wf.Trigger = {"push", ""};
  wf.Runner = {{}, true};
  BitbucketCICDProvider p({"https://bitbucket.org", "acme/shop"});
  struct Case {
    std::function<void(CICDWorkflow&)> change;
    std::string error;
  } cases[] = {
      {[](CICDWorkflow& w) { w.Registry.Host = "other.example.com"; }, "registry hostname does not match image"},
      {[](CICDWorkflow& w) { w.Trigger.ID = "release"; }, "unsupported Bitbucket trigger \"release\""},
      {[](CICDWorkflow& w) {
         w.Runner = {{"linux.arm64"}, false};
       },
       "Bitbucket deployment currently requires"},
      {[](CICDWorkflow& w) { w.Image = "shop"; }, "--image must be a fully qualified"},
  };
  for (const auto& c : cases) {
    CICDWorkflow changed = wf;
    c.change(changed);
    // Prefixes suffice here: every expected error is nonempty, so a rendering that succeeds fails
    // the comparison.
    EXPECT_EQ(errorOf([&] { p.RenderWorkflow(changed); }).substr(0, c.error.size()), c.error);
  }
  // The target does not affect the path, since Bitbucket reads one fixed file from the repository
  // root.
  EXPECT_EQ(p.WorkflowPath("staging"), "bitbucket-pipelines.yml");
  EXPECT_EQ(p.Triggers().back().ID, "tags");
}

}  // namespace
}  // namespace dz::commands::cicd

// `stacks setup-cicd` end to end: a real git repository whose origin is on
// Bitbucket, the fake platform and the fake Bitbucket.
namespace dz::testing {
namespace {

constexpr int64_t kCompany = 7;
// Has to match the stack_id that targets() writes, as registries() looks up the fake's data under
// this id.
constexpr int64_t kStack = 42;
const std::string kPkg(forge::kBitbucketPackagesHost);

// Holds what an end-to-end run needs: a project that is a git repository, the platform fake inside
// `fx`, the Bitbucket fake and a directory with a fake docker. Tests call run() and then inspect
// the written files, the repository variables and the registries of the stack.
class SetupCICDBitbucket : public ::testing::Test {
 protected:
  void SetUp() override {
    addSetupCICDStack(fx.fake);
    bb.addRepository("Acme/Shop");
    writeFakeDocker(bin);
    const auto& p = fx.project();
    p.write("Dockerfile", "FROM scratch\n");
    // `app:latest` is the image that setup later rewrites to the registry image.
    p.write("docker-compose.talvo.yml", "services:\n  web:\n    image: app:latest\n    ports:\n      - \"80:8080\"\n");
    targets("default");
    // The origin uses the SSH form; Acme/Shop has to be read out of it to find the repository.
    for (auto args : {std::vector<std::string>{"init", "-q", "-b", "main"},
                      std::vector<std::string>{"remote", "add", "origin", "git@bitbucket.org:Acme/Shop.git"}})
      runGit(p.path(), fx.env(), args);
  }

  // Overwrites the state file with a single target that is also the active one. Calling it again
  // replaces the earlier target: after targets("eu-west") there is no default left.
  void targets(const std::string& name) const {
    fx.project().write(".talvostate", R"({"service":"stack","active-target":")" + name + R"(","targets":{")" + name +
                                          R"(":{"company_id":7,"stack_id":42,"stack_name":"shop"}}})");
  }

  // Runs `stacks setup-cicd` with the given arguments, environment and typed answers. It builds
  // its own setup because these runs need a PATH and a Bitbucket address of their own.
  CommandResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                    const std::string& input = "") const {
    CommandSetup setup;
    setup.env = fx.env();
    // The fake docker comes first and hides an installed one, while the system directories still
    // provide git.
    setup.env.set("PATH", bin.path().string() + ":/usr/local/bin:/usr/bin:/bin");
    // Applied last, so the values of a test override those of the fixture.
    for (const auto& [k, v] : env) setup.env.set(k, v);
    setup.cwd = fx.project().path();
    setup.input = input;
    setup.clock = fx.clock;
    // Starts from unreachable addresses and opens only Bitbucket, so a call to another of these
    // services fails and does not go out to the network.
    ServiceAddresses a = unreachableAddresses();
    a.bitbucketAPI = bb.baseURL();
    setup.addresses = a;
    std::vector<std::string> full{"stacks", "setup-cicd"};
    full.insert(full.end(), args.begin(), args.end());
    return runCommand(full, setup);
  }

  json::Array registries() {
    return fx.fake.withState([](FakeState& s) { return s.stackData[kStack].registries; });
  }
  // The path the platform fake is expected to hand out for company 7; what is stored in Bitbucket
  // is compared with it.
  std::string pullEndpoint() const { return fx.fake.baseURL() + "/7/stacks/pull-with-token/tok-abc"; }

  CommandFixture fx;
  FakeBitbucket bb;
  TempDir bin;
  // Holds no REGISTRY_USER or REGISTRY_TOKEN, so native Packages has to fall back on these two
  // values.
  const std::map<std::string, std::string> nativeEnv{{"BITBUCKET_TOKEN", "bb-token"},
                                                     {"BITBUCKET_EMAIL", "me@acme.example"}};
};

TEST_F(SetupCICDBitbucket, NativePackagesWithoutPrompts) {
  auto r = run({"--no-input", "--bitbucket-packages-ready"}, nativeEnv);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string pipeline = fx.project().read("bitbucket-pipelines.yml");
  EXPECT_NE(pipeline.find("docker login " + kPkg + " -u \"$BITBUCKET_PACKAGES_USERNAME\""), std::string::npos);
  EXPECT_NE(pipeline.find("-t " + kPkg + "/acme/shop:\"$TAG_NAME\" ."), std::string::npos);
  EXPECT_EQ(pipeline.find("runs-on"), std::string::npos);
  // The compose file must name the image that the pipeline pushes, or the stack would go on
  // pulling app:latest.
  EXPECT_NE(fx.project().read("docker-compose.talvo.yml").find("    image: " + kPkg + "/acme/shop:latest\n"),
            std::string::npos);

  // Only the pull endpoint is stored, secured; the stack pulls with the
  // Atlassian e-mail and the API token.
  auto vars = bb.variables("Acme/Shop");
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].key, "PULL_ENDPOINT");
  EXPECT_EQ(vars[0].value, pullEndpoint());
  EXPECT_TRUE(vars[0].secured);
  ASSERT_EQ(registries().size(), 1u);
  EXPECT_EQ(registries()[0],
            json::Value(json::Object{{"registry", kPkg}, {"username", "me@acme.example"}, {"password", "bb-token"}}));

  EXPECT_NE(r.out.find("Bitbucket repo: Acme/Shop\n"), std::string::npos);
  EXPECT_NE(r.out.find("Runner: cloud\n"), std::string::npos);
  EXPECT_NE(r.out.find("Create these image packages and link them to this repository before the first build:\n  " +
                       kPkg + "/acme/shop\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Wrote bitbucket-pipelines.yml\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Enable Bitbucket Pipelines for this repository.\n"), std::string::npos);
  // The suggested commit covers the Dockerfile, the rewritten compose file and the new pipeline.
  EXPECT_NE(r.out.find("git add Dockerfile docker-compose.talvo.yml bitbucket-pipelines.yml"), std::string::npos)
      << r.out;
  EXPECT_TRUE(endsWith(r.out, "\n  Or run the talvo-deploy custom pipeline manually in Bitbucket Pipelines.\n\n"));
  EXPECT_EQ((r.out + r.err).find("bb-token"), std::string::npos);
  // The Bitbucket token must not end up in the config field meant for GitHub.
  EXPECT_FALSE(fx.readConfig().GitHubToken.size());
}

TEST_F(SetupCICDBitbucket, ExternalRegistryForANamedTarget) {
  targets("eu-west");
  const std::map<std::string, std::string> env{
      {"BITBUCKET_TOKEN", "bb-token"}, {"REGISTRY_USER", "robot"}, {"REGISTRY_TOKEN", "reg-secret"}};
  // Naming an external image is what makes the Packages confirmation flag unnecessary.
  const std::vector<std::string> args{"--no-input", "--image", "registry.example.com/acme/shop", "--runner", "docker"};
  auto r = run(args, env);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string pipeline = fx.project().read("bitbucket-pipelines.yml");
  EXPECT_NE(pipeline.find("runs-on: [\"docker\",\"linux\",\"self.hosted\"]"), std::string::npos);
  EXPECT_NE(pipeline.find("export PULL_ENDPOINT=\"${PULL_ENDPOINT_EU_2DWEST}\""), std::string::npos);
  EXPECT_NE(r.out.find("Runner: docker, linux, self.hosted\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Bitbucket Packages must be enabled"), std::string::npos);

  // Checks the three variables after each run. An ASSERT that fails in here leaves only the
  // lambda, and the test goes on.
  auto check = [&](const std::string& token) {
    auto vars = bb.variables("Acme/Shop");
    ASSERT_EQ(vars.size(), 3u);
    for (const auto& v : vars) EXPECT_TRUE(v.secured) << v.key;
    // The endpoint is stored under the name the pipeline exports from, while the registry
    // variables carry no target suffix.
    EXPECT_EQ(bb.variable("Acme/Shop", "PULL_ENDPOINT_EU_2DWEST").value, pullEndpoint());
    EXPECT_EQ(bb.variable("Acme/Shop", "REGISTRY_USER").value, "robot");
    EXPECT_EQ(bb.variable("Acme/Shop", "REGISTRY_TOKEN").value, token);
  };
  check("reg-secret");
  ASSERT_EQ(registries().size(), 1u);
  EXPECT_EQ(registries()[0],
            json::Value(
                json::Object{{"registry", "registry.example.com"}, {"username", "robot"}, {"password", "reg-secret"}}));

  // Again with a new registry token: every variable updated in place by
  // its UUID, none created.
  auto again = env;
  again["REGISTRY_TOKEN"] = "reg-secret-2";
  r = run(args, again);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string variables = "/2.0/repositories/Acme/Shop/pipelines_config/variables";
  // The request log covers both runs, so these three POSTs are the ones from the first and the
  // second created nothing.
  EXPECT_EQ(bb.requests("POST", variables).size(), 3u);
  const std::string uuid = bb.variable("Acme/Shop", "REGISTRY_TOKEN").uuid;
  // The first run created this variable by POST, so the single PUT belongs to the second run. The
  // braces of the UUID are encoded for the path.
  EXPECT_EQ(bb.requests("PUT", variables + "/" + forge::bitbucketPathSegment(uuid)).size(), 1u);
  check("reg-secret-2");
  // Without input nobody can agree to an overwrite, so the existing file stays and only the
  // variables change.
  EXPECT_NE(r.out.find("[skip] Keeping existing bitbucket-pipelines.yml (--no-input)\n"), std::string::npos);
  // "reg-secret" is also the start of "reg-secret-2", so one search covers both tokens.
  EXPECT_EQ((r.out + r.err).find("reg-secret"), std::string::npos);
}

TEST_F(SetupCICDBitbucket, InteractiveTagsRun) {
  bb.addRepoRunner("Acme/Shop", json::Object{{"uuid", "{r1}"},
                                             {"name", "builder"},
                                             {"labels", json::Value::strings({"self.hosted", "linux", "docker"})},
                                             {"state", json::Object{{"stage", "ONLINE"}}}});
  // Token, Packages, e-mail; trigger 2 (tags); runner 2; yes to the
  // compose rewrite; yes to the Packages question.
  auto r = run({}, {}, "bb-token\n1\nme@acme.example\n2\n2\n\ny\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string pipeline = fx.project().read("bitbucket-pipelines.yml");
  EXPECT_NE(pipeline.find("  tags:\n    '*':\n"), std::string::npos);
  EXPECT_NE(pipeline.find("runs-on: [\"docker\",\"linux\",\"self.hosted\"]"), std::string::npos);
  EXPECT_NE(r.out.find("  2. Create and push a Git tag to trigger the pipeline.\n"), std::string::npos);
  EXPECT_EQ(bb.variable("Acme/Shop", "PULL_ENDPOINT").value, pullEndpoint());
  EXPECT_EQ((r.out + r.err).find("bb-token"), std::string::npos);
}

TEST_F(SetupCICDBitbucket, Refusals) {
  // The cases stop at different points: no token, a refused token, unconfirmed packages, an image
  // of another workspace, an unsuitable runner. They share one project and are not reset between
  // runs, so anything a case left behind would show in the checks after the loop.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string error;
  } cases[] = {
      {{"--no-input"}, {}, "set BITBUCKET_TOKEN or run setup-cicd interactively"},
      {{"--no-input"}, {{"BITBUCKET_TOKEN", "nope"}}, "Bitbucket API GET /2.0/repositories/Acme/Shop: HTTP 401"},
      {{"--no-input"},
       nativeEnv,
       "confirm native Packages eligibility and pre-created image packages with "
       "--bitbucket-packages-ready, or use --image for an external registry"},
      {{"--no-input", "--bitbucket-packages-ready", "--image", kPkg + "/other/shop"},
       nativeEnv,
       "native Bitbucket image must belong to the repository's workspace"},
      {{"--no-input", "--bitbucket-packages-ready", "--runner", "docker,linux.arm64"},
       nativeEnv,
       "Bitbucket deployment currently requires an amd64 Linux Docker runner"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args, c.env);
    EXPECT_EQ(r.exitCode, 1) << join(c.args, " ");
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  // Nothing reached the repository's variables or the stack.
  EXPECT_TRUE(bb.variables("Acme/Shop").empty());
  EXPECT_TRUE(registries().empty());
  // The pipeline file is local, but it too may be written only after every check has passed.
  EXPECT_FALSE(std::filesystem::exists(fx.project() / "bitbucket-pipelines.yml"));
}

}  // namespace
}  // namespace dz::testing
