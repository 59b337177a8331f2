// GitLab: the REST client against the fake, the provider's token,
// registry, runner and variable rules, the `.gitlab-ci.yml` it renders
// (valid YAML, a clean and working shell script), and `stacks setup-cicd`
// end to end for a GitLab origin in a real git repository.
#include "forge/gitlab.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <sstream>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "commands/cicd/gitlab_provider.hpp"
#include "deploy/pipeline/gitlab_pipeline.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_gitlab.hpp"
#include "support/setup_cicd_project.hpp"
#include "support/tool_checks.hpp"

namespace dz::commands::cicd {
namespace {

using deploy::gitlabRunner;

using testing::errorOf;
using testing::FakeGitLab;
using testing::parseYAML;
using testing::pathEnv;
using testing::runTool;

// A path with two slashes, so tests that look for `grp%2Fsub%2Fapp` show that nested groups are
// encoded as well as a plain `group/name`.
const std::string kProject = "grp/sub/app";
const std::string kPrefix = "registry.gitlab.com/grp/sub/app";

// ---- the REST client ----

class GitLabClientTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the fake starts with no recorded requests
  // and no variables. The request counts below rely on that.
  GitLabClientTest() {
    gl.addToken("glpat-good", "dev");
    gl.addProject(kProject, kPrefix);
  }
  // The slash added after the base URL is deliberate. The tests look requests up under
  // `/api/v4/...` with a single leading slash, so the client has to join the two without doubling
  // it.
  forge::GitLabClient client(const std::string& token = "glpat-good") const {
    return forge::GitLabClient(gl.baseURL() + "/", token);
  }
  FakeGitLab gl;
};

TEST_F(GitLabClientTest, UserAndProjectThroughTheTokenHeader) {
  EXPECT_EQ(client().GetUser(), "dev");
  // `at(0)` throws if no request was recorded, which fails the test instead of reading past the
  // end of the list.
  auto r = gl.requests("GET", "/api/v4/user").at(0);
  EXPECT_EQ(r.header("PRIVATE-TOKEN"), "glpat-good");
  EXPECT_EQ(r.header("Accept"), "application/json");
  // The token may travel in one header only, so the other usual places for a credential must be
  // absent, not just empty.
  EXPECT_FALSE(r.header("Authorization"));
  EXPECT_FALSE(r.header("X-API-Key"));

  // The whole project path is one segment.
  EXPECT_EQ(client().GetProject(kProject), kPrefix);
  // The fake records the path still encoded. With plain slashes the request would be listed under
  // a different path and the count here would be 0.
  EXPECT_EQ(gl.requests("GET", "/api/v4/projects/grp%2Fsub%2Fapp").size(), 1u);

  // The calls are stored as lambdas and run in table order. The last row installs its canned reply
  // only when it runs, so the 401 row, which asks for the same path, still gets the fake's normal
  // answer. That last row also shows that a 200 status is not enough: the username must be
  // nonempty.
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { client("glpat-wrong").GetUser(); }, "GitLab API GET /user: HTTP 401"},
      {[&] { client().GetProject("grp/other"); }, "GitLab API GET /projects/grp%2Fother: HTTP 404"},
      {[&] {
         gl.http().fail("GET", "/api/v4/user", 200, R"({"username":""})");
         client().GetUser();
       },
       "GitLab returned an empty username"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
}

TEST_F(GitLabClientTest, VariablesAreCreatedThenUpdatedInPlace) {
  // Each call first looks the key up, then creates or updates it. Here that means POST for the
  // first call, PUT for the second because the key now exists, and POST for the third with its new
  // key: two POSTs and one PUT in total, with two lookups of PULL_ENDPOINT.
  client().SetVariable(kProject, "PULL_ENDPOINT", "https://p.example/7/x", true);
  client().SetVariable(kProject, "PULL_ENDPOINT", "https://p.example/7/y", true);
  client().SetVariable(kProject, "REGISTRY_USER", "bot", false);

  const std::string one = "/api/v4/projects/grp%2Fsub%2Fapp/variables/PULL_ENDPOINT";
  auto lookups = gl.requests("GET", one);
  ASSERT_EQ(lookups.size(), 2u);
  // The raw form pins the percent-encoding of the brackets and the star; the next check pins what
  // the server reads after decoding.
  EXPECT_EQ(lookups[0].rawQuery, "filter%5Benvironment_scope%5D=%2A");
  EXPECT_EQ(lookups[0].query("filter[environment_scope]"), "*");
  auto posts = gl.requests("POST", "/api/v4/projects/grp%2Fsub%2Fapp/variables");
  ASSERT_EQ(posts.size(), 2u);
  // The body is compared as text, so key order counts as well as content. `raw` keeps GitLab from
  // expanding `$` inside the value, and `protected` set to false lets pipelines on unprotected
  // branches and tags see the variable.
  EXPECT_EQ(posts[0].body,
            R"({"environment_scope":"*","key":"PULL_ENDPOINT","masked":true,"protected":false,"raw":true,)"
            R"("value":"https://p.example/7/x","variable_type":"env_var"})");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  auto puts = gl.requests("PUT", one);
  ASSERT_EQ(puts.size(), 1u);
  // GitLab can hold one key several times under different environment scopes. The update must
  // carry the same scope filter as the lookup, or it could address another entry.
  EXPECT_EQ(puts[0].rawQuery, lookups[0].rawQuery);

  // The end state mixes both writes: the value comes from the PUT, and the flags must have
  // survived it.
  auto vars = gl.variables(kProject);
  EXPECT_EQ(vars.at("PULL_ENDPOINT").value, "https://p.example/7/y");
  EXPECT_TRUE(vars.at("PULL_ENDPOINT").masked);
  EXPECT_TRUE(vars.at("PULL_ENDPOINT").raw);
  EXPECT_FALSE(vars.at("PULL_ENDPOINT").protectedFlag);
  EXPECT_EQ(vars.at("PULL_ENDPOINT").environmentScope, "*");
  EXPECT_EQ(vars.at("PULL_ENDPOINT").variableType, "env_var");
  EXPECT_FALSE(vars.at("REGISTRY_USER").masked);

  // Any other refusal of the lookup stops before a write.
  gl.http().fail("GET", one, 403, R"({"message":"403 Forbidden"})");
  // Only a missing variable may lead to a create. A 403 says nothing about whether the key exists,
  // so it has to surface as an error. The PUT count of 1 that follows is the earlier update.
  EXPECT_EQ(errorOf([&] { client().SetVariable(kProject, "PULL_ENDPOINT", "v", true); }),
            "GitLab API GET /projects/grp%2Fsub%2Fapp/variables/PULL_ENDPOINT: HTTP 403");
  EXPECT_EQ(gl.requests("PUT", one).size(), 1u);
}

// ---- the provider ----

class GitLabProviderTest : public ::testing::Test {
 protected:
  // The prefix ends in a slash here, unlike in the client fixture, while the registry cases expect
  // `kPrefix + "/app"` with one slash, so the provider must cope with the trailing one. The empty
  // prefix of grp/noreg is how a project with its registry switched off appears.
  GitLabProviderTest() {
    gl.addToken("glpat-good", "dev");
    gl.addProject(kProject, kPrefix + "/");
    gl.addProject("grp/noreg", "");
    ctx.out = &out;
    ctx.err = &err;
    ctx.in = &in;
    ctx.addresses.gitlabAPI = gl.baseURL();
  }
  // `str()` replaces the text but keeps the stream's state flags. Without `clear()`, an
  // end-of-file reached in one case would make every read in the next case fail.
  void input(const std::string& text) {
    in.clear();
    in.str(text);
  }
  // The hosted address is given here, so requests go to `ctx.addresses.gitlabAPI`, which the
  // constructor points at the fake.
  GitLabCICDProvider provider(const std::string& slug = kProject) const {
    return GitLabCICDProvider({"https://gitlab.com", slug});
  }

  FakeGitLab gl;
  // The streams are declared before `ctx`, which keeps pointers to them, so they are destroyed
  // after it.
  std::ostringstream out, err;
  std::istringstream in;
  Context ctx;
  config::Config cfg;
};

TEST_F(GitLabProviderTest, Authenticate) {
  // The rows cover the token's sources in order: the environment, trimmed of blanks, then a prompt
  // if input is allowed. With input off, text waiting on stdin must be ignored, and a blank answer
  // counts as no token. The last row has a good token but an unknown project, which shows that
  // signing in also checks access to the project.
  struct Case {
    std::string env;  // GITLAB_TOKEN
    bool noInput;
    std::string stdinText;
    std::string slug;
    std::string error;  // empty: signed in as dev with glpat-good
  } cases[] = {
      {"  glpat-good \n", true, "", kProject, ""},
      {"", false, "glpat-good\n", kProject, ""},
      {"", true, "glpat-good\n", kProject, "set GITLAB_TOKEN or run setup-cicd interactively"},
      {"", false, "\n", kProject, "set GITLAB_TOKEN or run setup-cicd interactively"},
      {"glpat-wrong", true, "", kProject, "GitLab API GET /user: HTTP 401"},
      {"glpat-good", true, "", "grp/missing", "GitLab API GET /projects/grp%2Fmissing: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env + "|" + c.stdinText);
    // An empty value is set rather than the variable removed, so the provider must treat an empty
    // GITLAB_TOKEN like a missing one.
    ctx.env.set("GITLAB_TOKEN", c.env);
    input(c.stdinText);
    // `out` is emptied for each case because the notice is checked row by row. `err` is left to
    // collect, and the prompt is looked for once after the loop.
    out.str("");
    CICDCredentials creds;
    EXPECT_EQ(errorOf([&] { creds = provider(c.slug).Authenticate(ctx, cfg, c.noInput); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(creds.Username, "dev");
      EXPECT_EQ(creds.Token, "glpat-good");
    }
    // The notice belongs to the prompt, not to success: the row with the blank answer prints it
    // and then fails, while the rows that take the token from the environment never show it.
    const bool prompted = c.env.empty() && !c.noInput;
    EXPECT_EQ(out.str().find("Tokens are not saved locally.") != std::string::npos, prompted);
    EXPECT_EQ(out.str().find("glpat"), std::string::npos);
  }
  EXPECT_NE(err.str().find("GitLab access token: "), std::string::npos);

  // A self-managed instance is asked at its own address.
  ctx.addresses.gitlabAPI = "http://127.0.0.1:1";
  ctx.env.set("GITLAB_TOKEN", "glpat-good");
  // The configured hosted address now points to a port where no server is expected, so getting
  // "dev" back means the request went to the repository's own base URL.
  EXPECT_EQ(GitLabCICDProvider({gl.baseURL(), kProject}).Authenticate(ctx, cfg, true).Username, "dev");
}

TEST_F(GitLabProviderTest, ConfigureRegistry) {
  const CICDCredentials creds{"dev", "glpat-good"};
  // Rows name only the fields they change; the rest keep the defaults given here, that is the
  // usual project, no input and empty strings. `want` lists image, host, user, token and the
  // native flag in that order, and is compared only in rows without an error.
  struct Case {
    std::string name;
    std::string slug = kProject;
    std::string image;
    std::string userFlag;
    std::string envUser, envToken;
    bool noInput = true;
    std::string stdinText;
    // The host is the image's part before the first slash, port included:
    // `reg.example.com:5000/team/app` gives `reg.example.com:5000`.
    CICDRegistry want;
    std::string error;
  } cases[] = {
      {.name = "native by default, pulls with the access token",
       .want = {kPrefix + "/app", "registry.gitlab.com", "dev", "glpat-good", true}},
      {.name = "native below the prefix, own pull user",
       .image = kPrefix + "/web",
       .userFlag = " puller ",
       .want = {kPrefix + "/web", "registry.gitlab.com", "puller", "glpat-good", true}},
      {.name = "native with a separate token needs a user",
       .envToken = "deploy-token",
       .error = "provide --registry-user / REGISTRY_USER and REGISTRY_TOKEN (native registry pulls can reuse "
                "GITLAB_TOKEN)"},
      {.name = "external from the environment",
       .image = "reg.example.com:5000/team/app",
       .envUser = "bot",
       .envToken = " s3cret ",
       .want = {"reg.example.com:5000/team/app", "reg.example.com:5000", "bot", "s3cret", false}},
      {.name = "external from prompts",
       .image = "reg.example.com/team/app",
       .noInput = false,
       .stdinText = " bot \ns3cret\n",
       .want = {"reg.example.com/team/app", "reg.example.com", "bot", "s3cret", false}},
      {.name = "external without credentials",
       .image = "reg.example.com/team/app",
       .envUser = "bot",
       .error = "provide --registry-user / REGISTRY_USER and REGISTRY_TOKEN (native registry pulls can reuse "
                "GITLAB_TOKEN)"},
      {.name = "the prefix itself",
       .image = kPrefix,
       .error = "GitLab --image must include an image name below the project path (for example " + kPrefix +
                "/app) to support multi-image builds"},
      {.name = "registry off",
       .slug = "grp/noreg",
       .error = "enable the GitLab project container registry or provide an external --image"},
      {.name = "not a registry image",
       .image = "team/app",
       .error = "image must start with a registry hostname, for example docker.io/namespace/image"},
      {.name = "with a tag",
       .image = "reg.example.com/team/app:1",
       .error = "--image must be a fully qualified lowercase registry/namespace/image without a tag or digest"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both variables are set in every round, even to empty, so that credentials from one row
    // cannot satisfy the next.
    ctx.env.set("REGISTRY_USER", c.envUser);
    ctx.env.set("REGISTRY_TOKEN", c.envToken);
    input(c.stdinText);
    SetupCICDOpts opts;
    opts.Image = c.image;
    opts.RegistryUser = c.userFlag;
    opts.NoInput = c.noInput;
    CICDRegistry got;
    const CICDRepository repo{"https://gitlab.com", c.slug};
    // A native registry may fall back to the GitLab user and token as a pair, or to the token
    // alone when another user is named. A separate REGISTRY_TOKEN without a user is refused, since
    // it would otherwise be paired with a user it may not belong to. External registries get no
    // fallback at all.
    EXPECT_EQ(errorOf([&] { got = provider(c.slug).ConfigureRegistry(ctx, repo, creds, opts); }), c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(got.Image, c.want.Image);
    EXPECT_EQ(got.Host, c.want.Host);
    EXPECT_EQ(got.Username, c.want.Username);
    EXPECT_EQ(got.Token, c.want.Token);
    EXPECT_EQ(got.Native, c.want.Native);
  }
  // Only the prompting row writes these. They run together because the answers come from a string
  // stream, so no typed newline is echoed between them.
  EXPECT_NE(err.str().find("Registry username: Registry token/password: "), std::string::npos);
}

TEST_F(GitLabProviderTest, RunnerTags) {
  // An empty or blank value and the word "cloud" all mean an untagged runner. Otherwise the list
  // is split at commas, trimmed and freed of duplicates: " dind , linux,dind" becomes dind, linux.
  // An empty item, as after the comma in "docker,", is an error and is not dropped.
  struct Case {
    std::string runner;
    std::vector<std::string> tags;  // empty: untagged
    std::string error;
  } cases[] = {
      {"", {}, ""},
      {"  ", {}, ""},
      {"cloud", {}, ""},
      {"docker,docker", {"docker"}, ""},
      {" dind , linux,dind", {"dind", "linux"}, ""},
      {"docker,", {}, "runner label must be nonempty and contain no control characters or workflow expressions"},
      {"${{ x }}", {}, "runner label must be nonempty and contain no control characters or workflow expressions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runner);
    CICDRunner got;
    EXPECT_EQ(errorOf([&] { got = gitlabRunner(c.runner); }), c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(got.Labels, c.tags);
    // `Cloud` and a nonempty label list exclude each other, so one can be derived from the other.
    EXPECT_EQ(got.Cloud, c.tags.empty());
  }

  // The prompt only when --runner is empty and prompts are allowed.
  const CICDRepository repo{"https://gitlab.com", kProject};
  input("a, b\n");
  // Only this call may prompt: the second forbids input and the third passes a runner. The exact
  // comparison of `err` afterwards would fail on a second prompt.
  EXPECT_EQ(provider().SelectRunner(ctx, repo, {}, "", false).Labels, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(provider().SelectRunner(ctx, repo, {}, "", true).Cloud);
  EXPECT_EQ(provider().SelectRunner(ctx, repo, {}, "x", false).Labels, (std::vector<std::string>{"x"}));
  EXPECT_EQ(err.str(), "GitLab runner tags (comma-separated; Enter for an untagged runner): ");  // asked once
}

TEST_F(GitLabProviderTest, VariablesPerRegistryKind) {
  const CICDRepository repo{"https://gitlab.com", kProject};
  const CICDCredentials creds{"dev", "glpat-good"};
  // For a native registry only the pull endpoint is stored, as the job can log in with the
  // credentials GitLab gives it. The target "default" adds no suffix to the variable's name.
  provider().SetSecrets(ctx, repo, creds, "https://p.example/7/a",
                        {kPrefix + "/app", "registry.gitlab.com", "dev", "glpat-good", true}, "default");
  auto vars = gl.variables(kProject);
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars.at("PULL_ENDPOINT").value, "https://p.example/7/a");

  provider().SetSecrets(ctx, repo, creds, "https://p.example/7/b",
                        {"reg.example.com/t/app", "reg.example.com", "bot", "s3cret", false}, "eu-west");
  vars = gl.variables(kProject);
  // The fake keeps PULL_ENDPOINT from the first call, so the external registry adds three: its own
  // endpoint, the user and the token.
  ASSERT_EQ(vars.size(), 4u);
  // The target becomes a suffix in capitals, with the hyphen written as `_2D`, its hexadecimal
  // character code. Plain `_` would let eu-west and eu_west share one variable.
  EXPECT_EQ(vars.at("PULL_ENDPOINT_EU_2DWEST").value, "https://p.example/7/b");
  EXPECT_TRUE(vars.at("PULL_ENDPOINT_EU_2DWEST").masked);
  EXPECT_EQ(vars.at("REGISTRY_USER").value, "bot");
  EXPECT_FALSE(vars.at("REGISTRY_USER").masked);
  EXPECT_EQ(vars.at("REGISTRY_TOKEN").value, "s3cret");
  EXPECT_TRUE(vars.at("REGISTRY_TOKEN").masked);
}

TEST(GitLabAPIBase, HostedServiceUsesTheConfiguredAddress) {
  Context ctx;
  ctx.addresses.gitlabAPI = "http://127.0.0.1:9";
  // The hosted service is recognised by its whole host name, whatever the letter case and with the
  // default port spelled out. A longer name that merely begins with gitlab.com is another server
  // and keeps its own address, as does an instance under a subpath.
  const std::pair<std::string, std::string> cases[] = {
      {"https://gitlab.com", "http://127.0.0.1:9"},
      {"https://GitLab.com:443", "http://127.0.0.1:9"},
      {"https://git.example.com/gitlab", "https://git.example.com/gitlab"},
      {"https://gitlab.com.example.net", "https://gitlab.com.example.net"},
  };
  for (const auto& [base, api] : cases) EXPECT_EQ(gitlabAPIBase(ctx, {base, "g/p"}), api) << base;
}

// ---- the pipeline file ----

CICDWorkflow gitlabWorkflow(const CICDPlan* plan = nullptr) {
  // The starting point that tests alter: one image, native registry, push to main, untagged
  // runner. `wf.Plan` is a bare pointer, so a plan passed in must outlive the workflow; null means
  // a single image.
  CICDWorkflow wf;
  wf.Target = "default";
  wf.Image = kPrefix + "/app";
  wf.Plan = plan;
  wf.Trigger = {"push", ""};
  wf.Branch = "main";
  wf.Runner = {{}, true};
  wf.Registry = {wf.Image, "registry.gitlab.com", "dev", "glpat-good", true};
  return wf;
}

std::string render(const CICDWorkflow& wf) {
  return GitLabCICDProvider({"https://gitlab.com", kProject}).RenderWorkflow(wf);
}

// The job's script as YAML gives it back, checked as POSIX shell.
std::string checkedScript(const json::Value& doc) {
  // `ADD_FAILURE` with a return is used because the fatal `ASSERT_` macros return nothing and
  // cannot be used in a function that returns a string.
  const json::Value* job = doc.find("talvo-deploy");
  if (!job || !job->find("script")) {
    ADD_FAILURE() << "no script";
    return "";
  }
  std::string script = job->find("script")->asArray().at(0).asString();
  // `sh -n` only parses the script, so a quoting slip is caught without running any command.
  auto r = runTool({"sh", "-n"}, script);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // shellcheck is optional: where it is not installed, the syntax check above is all that runs.
  if (lookPath("shellcheck", pathEnv())) {
    auto sc = runTool({"shellcheck", "-s", "sh", "-"}, script);
    EXPECT_EQ(sc.exitCode, 0) << sc.out << sc.err;
  }
  return script;
}

TEST(GitLabPipeline, SingleImageNativeRegistry) {
  std::string text = render(gitlabWorkflow());
  EXPECT_TRUE(startsWith(text, "# "));
  EXPECT_NE(text.find("\ntalvo-deploy:\n"
                      "  image: docker:28-cli\n"
                      "  services:\n"
                      "    - name: docker:28-dind\n"
                      "      alias: docker\n"
                      "  variables:\n"
                      "    DOCKER_HOST: tcp://docker:2376\n"
                      "    DOCKER_TLS_CERTDIR: /certs\n"
                      "    DOCKER_TLS_VERIFY: \"1\"\n"
                      "    DOCKER_CERT_PATH: /certs/client\n"
                      "  timeout: 1h\n"
                      "  rules:\n"
                      "    - if: \"$CI_PIPELINE_SOURCE == \\\"web\\\"\"\n"
                      "    - if: \"$CI_PIPELINE_SOURCE == \\\"push\\\" \\u0026\\u0026 $CI_COMMIT_BRANCH == "
                      "\\\"main\\\"\"\n"
                      "  script:\n"
                      "    - |\n"
                      "        set -eu\n"
                      "        apk add --no-cache curl jq\n"
                      "        export PULL_ENDPOINT=\"${PULL_ENDPOINT:-}\"\n"),
            std::string::npos)
      << text;
  // An untagged runner needs the key left out altogether, not an empty list.
  EXPECT_EQ(text.find("tags:"), std::string::npos);
  // The last line is the failure exit, so a successful run has to leave the script earlier.
  EXPECT_TRUE(endsWith(text, "        exit 1\n"));

  json::Value doc = parseYAML(text);
  const json::Value& job = *doc.find("talvo-deploy");
  EXPECT_EQ(job.find("variables")->find("DOCKER_TLS_VERIFY")->asString(), "1");
  // After parsing, the escapes are gone and GitLab sees the plain `&&` expression. Index 1 is the
  // push rule; index 0 is the one for pipelines started from the web page.
  EXPECT_EQ(job.find("rules")->asArray().at(1).find("if")->asString(),
            "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_BRANCH == \"main\"");
  std::string script = checkedScript(doc);
  // The order matters: the login comes before the pushes, and both pushes come before the subshell
  // that follows. The password goes to docker through a pipe, which keeps it off the command line.
  EXPECT_NE(script.find("docker info\n"
                        "printf '%s' \"$CI_REGISTRY_PASSWORD\" | docker login registry.gitlab.com -u "
                        "\"$CI_REGISTRY_USER\" --password-stdin\n"
                        "docker build --platform linux/amd64 -t " +
                        kPrefix +
                        "/app:\"$TAG_NAME\" .\n"
                        "docker tag " +
                        kPrefix + "/app:\"$TAG_NAME\" " + kPrefix +
                        "/app:latest\n"
                        "docker push " +
                        kPrefix +
                        "/app:\"$TAG_NAME\"\n"
                        "docker push " +
                        kPrefix + "/app:latest\n(\nset -eu\n"),
            std::string::npos)
      << script;
  // GitLab looks for this one file name by default, so the target's name has no effect on the
  // path, unlike on the variable's name.
  EXPECT_EQ(GitLabCICDProvider({"https://gitlab.com", kProject}).WorkflowPath("staging"), ".gitlab-ci.yml");
}

TEST(GitLabPipeline, MultiImageExternalRegistryTagsAndNamedTarget) {
  // Each built image is named after `wf.Image` plus a hyphen and the entry's name, giving shop-web
  // and shop-worker. The first entry has its own Dockerfile and the context `web`; the second has
  // no Dockerfile, so no `-f` may appear, and its context holds a space.
  CICDPlan plan{true,
                {{"web", "app-web:latest", "", "docker/web.Dockerfile", "web"},
                 {"worker", "app-worker:latest", "my app", "", ""}}};
  auto wf = gitlabWorkflow(&plan);
  wf.Image = "reg.example.com:5000/team/shop";
  wf.Registry = {wf.Image, "reg.example.com:5000", "bot", "s3cret", false};
  wf.Target = "eu-west";
  wf.Trigger = {"tags", ""};
  wf.Branch = "develop";
  // The second label holds an apostrophe, a colon and a hash, which could end or change an
  // unquoted YAML value.
  wf.Runner = {{"docker", "it's: #1"}, false};
  std::string text = render(wf);
  EXPECT_NE(text.find("  timeout: 1h\n  tags: [\"docker\", \"it's: #1\"]\n  rules:\n"), std::string::npos) << text;
  // The branch is set, yet with the tag trigger it must not reach the file.
  EXPECT_EQ(text.find("develop"), std::string::npos);

  json::Value doc = parseYAML(text);
  const json::Value& job = *doc.find("talvo-deploy");
  EXPECT_EQ(job.find("tags")->asArray().at(1).asString(), "it's: #1");
  EXPECT_EQ(job.find("rules")->asArray().at(1).find("if")->asString(),
            "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_TAG");
  std::string script = checkedScript(doc);
  // The script reads the variable named for the target and exports it under the fixed name
  // PULL_ENDPOINT, so the rest of the script need not know the target.
  EXPECT_NE(script.find("export PULL_ENDPOINT=\"${PULL_ENDPOINT_EU_2DWEST:-}\"\n"), std::string::npos);
  EXPECT_NE(script.find("printf '%s' \"$REGISTRY_TOKEN\" | docker login reg.example.com:5000 -u \"$REGISTRY_USER\" "
                        "--password-stdin\n"),
            std::string::npos);
  EXPECT_NE(script.find("docker build --platform linux/amd64 -t reg.example.com:5000/team/shop-web:\"$TAG_NAME\" -f "
                        "docker/web.Dockerfile web\n"),
            std::string::npos);
  // The context with a space is quoted for the shell, and it follows the tag directly because
  // there is no `-f` option.
  EXPECT_NE(script.find("-t reg.example.com:5000/team/shop-worker:\"$TAG_NAME\" 'my app'\n"), std::string::npos);
  EXPECT_EQ(script.find("$IMAGE"), std::string::npos);

  // An awkward branch stays one YAML string and one expression literal.
  wf.Trigger = {"push", ""};
  wf.Branch = "feat/x: \"#y\"";
  doc = parseYAML(render(wf));
  // The branch is escaped twice, first for the rule expression and then for YAML. Parsing removes
  // only the outer layer, so the inner `\"` must still be there for GitLab's own expression
  // parser.
  EXPECT_EQ(doc.find("talvo-deploy")->find("rules")->asArray().at(1).find("if")->asString(),
            "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_BRANCH == \"feat/x: \\\"#y\\\"\"");
}

TEST(GitLabPipeline, Refusals) {
  // Each row breaks one thing in an otherwise valid workflow, so the error can come only from that
  // change. The image with a newline would add a key of its own to the YAML if it were written out
  // as it stands.
  struct Case {
    std::function<void(CICDWorkflow&)> change;
    std::string error;
  } cases[] = {
      {[](CICDWorkflow& wf) {
         wf.Trigger = {"release", ""};
       },
       "unsupported GitLab trigger \"release\""},
      {[](CICDWorkflow& wf) { wf.Registry.Host = "other.example.com"; }, "registry hostname does not match image"},
      {[](CICDWorkflow& wf) { wf.Image = "registry.gitlab.com/g/app\n  evil: true"; },
       "--image must be a fully qualified lowercase registry/namespace/image without a tag or digest"},
      {[](CICDWorkflow& wf) {
         wf.Runner = {{"a\tb"}, false};
       },
       "runner label must be nonempty and contain no control characters or workflow expressions"},
  };
  for (const auto& c : cases) {
    auto wf = gitlabWorkflow();
    c.change(wf);
    EXPECT_EQ(errorOf([&] { render(wf); }), c.error);
  }
}

// The script itself, with docker and apk stood in by shell functions and
// the pull endpoint by a fake: the tag checks and the order of work.
TEST(GitLabPipeline, ScriptRunsAgainstAPullEndpoint) {
  if (!lookPath("curl", pathEnv()) || !lookPath("jq", pathEnv())) GTEST_SKIP() << "curl and jq needed";
  // The endpoint answers in two steps: the first request reports "running", and the address with
  // `/status` added reports success. The script must therefore go on to ask for the status, and
  // the "Deployed." it prints comes from that second reply.
  testing::FakeHTTPServer endpoint;
  for (auto [path, body] : {std::pair{"/7/pull/tok", R"({"status":"running"})"},
                            std::pair{"/7/pull/tok/status", R"({"status":"succeeded","message":"Deployed."})"}})
    endpoint.route("GET", path, [body](const testing::FakeRequest&) {
      return testing::FakeResponse::text(200, body, "application/json");
    });
  std::string script = checkedScript(parseYAML(render(gitlabWorkflow())));
  // A shell function wins over a program of the same name, so these must be defined ahead of the
  // script in the same `sh -c`. The docker stub prints its arguments, which turns the order of
  // work into text that can be compared.
  const std::string stubs = "apk() { :; }\ndocker() { echo \"docker $*\"; }\n";

  // The tag comes from VERSION, else from the Git tag, else from the short commit hash. The
  // refused rows have a leading hyphen, a space, or 129 characters; 128 is the longest that
  // passes.
  struct Case {
    std::string version, tag, sha;
    int exit;
    std::string tagUsed;  // empty: refused
  } cases[] = {
      {"", "", "abc1234", 0, "abc1234"},
      {"", "v1.2", "abc1234", 0, "v1.2"},
      {"2.0_rc-1", "v1.2", "abc1234", 0, "2.0_rc-1"},
      {"", "-bad", "abc1234", 1, ""},
      {"a b", "", "abc1234", 1, ""},
      {std::string(129, 'a'), "", "abc1234", 1, ""},
      {std::string(128, 'a'), "", "abc1234", 0, std::string(128, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + "|" + c.tag);
    Environment env = pathEnv();
    env.set("PULL_ENDPOINT", endpoint.baseURL() + "/7/pull/tok");
    env.set("CI_COMMIT_SHORT_SHA", c.sha);
    // Empty values are left unset here, because the script runs under `set -u` and has to get by
    // when GitLab or the user does not define them.
    if (!c.version.empty()) env.set("VERSION", c.version);
    if (!c.tag.empty()) env.set("CI_COMMIT_TAG", c.tag);
    env.set("CI_REGISTRY_PASSWORD", "pw");
    env.set("CI_REGISTRY_USER", "u");
    auto r = runTool({"sh", "-c", stubs + script}, "", env);
    EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
    if (c.tagUsed.empty()) {
      // The exact match also shows that no docker command ran before the tag was refused, since
      // the stub would have printed a line.
      EXPECT_EQ(r.out, "Invalid image tag\n");
      continue;
    }
    // The quotes around the tag are gone because the shell has consumed them. Comparing the whole
    // output fixes the order: both pushes are done before the pull is started, so the server never
    // pulls an image that is not there yet.
    EXPECT_EQ(r.out,
              "docker info\n"
              "docker login registry.gitlab.com -u u --password-stdin\n"
              "docker build --platform linux/amd64 -t " +
                  kPrefix + "/app:" + c.tagUsed +
                  " .\n"
                  "docker tag " +
                  kPrefix + "/app:" + c.tagUsed + " " + kPrefix +
                  "/app:latest\n"
                  "docker push " +
                  kPrefix + "/app:" + c.tagUsed +
                  "\n"
                  "docker push " +
                  kPrefix +
                  "/app:latest\n"
                  "Pull+Up started.\nDeployed.\n");
  }

  // Without the endpoint variable nothing is built.
  auto r = runTool({"sh", "-c", stubs + script}, "", pathEnv());
  EXPECT_NE(r.exitCode, 0);
  // Empty output means not even `docker info` was reached, so the endpoint is checked ahead of any
  // docker work.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("PULL_ENDPOINT is required"), std::string::npos);
}

}  // namespace
}  // namespace dz::commands::cicd

// ---- stacks setup-cicd for a GitLab origin ----

namespace dz::testing {
namespace {

constexpr int64_t kCompany = 7;
// Must equal the `stack_id` written to `.talvostate`, or the assertions would look at a different
// stack in the fake.
constexpr int64_t kStack = 42;
const char* kCompose =
    "services:\n"
    "  web:\n"
    "    image: app:latest\n"
    "    ports:\n"
    "      - \"80:8080\"\n";

class SetupCICDGitLab : public ::testing::Test {
 protected:
  // The files are written before `git add -A`, so the command starts from a committed project. The
  // branch name and the commit's identity are given on the command line, which keeps the test
  // independent of the machine's Git settings. The origin is in SSH form, and the command must
  // work out the host and project path from it.
  void SetUp() override {
    addSetupCICDStack(fx.fake);
    gl.addToken("glpat-good", "dev");
    gl.addProject("grp/sub/app", "registry.gitlab.com/grp/sub/app");
    writeFakeDocker(bin);

    const auto& p = fx.project();
    p.write("Dockerfile", "FROM scratch\n");
    p.write("docker-compose.talvo.yml", kCompose);
    p.write(".talvostate", R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":7,)"
                           R"("stack_id":42,"stack_name":"shop"}}})");
    git({"init", "-q", "-b", "main"});
    git({"remote", "add", "origin", "git@gitlab.com:grp/sub/app.git"});
    git({"add", "-A"});
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "init"});
  }

  void git(const std::vector<std::string>& args) const { runGit(fx.project().path(), fx.env(), args); }

  CommandResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                    const std::string& input = "") const {
    CommandSetup setup;
    setup.env = fx.env();
    // The test's own directory comes first, so the docker written there by `writeFakeDocker` hides
    // a real one while git and the shell are still found.
    setup.env.set("PATH", bin.path().string() + ":/usr/local/bin:/usr/bin:/bin");
    for (const auto& [k, v] : vars) setup.env.set(k, v);
    setup.cwd = fx.project().path();
    setup.input = input;
    setup.clock = fx.clock;
    // Only the GitLab address is replaced by the fake's; the others stay as
    // `unreachableAddresses()` returns them.
    ServiceAddresses a = unreachableAddresses();
    a.gitlabAPI = gl.baseURL();
    setup.addresses = a;
    std::vector<std::string> full{"stacks", "setup-cicd"};
    full.insert(full.end(), args.begin(), args.end());
    return runCommand(full, setup);
  }

  // Returns a copy taken at the time of the call, so it has to be called again to see what a later
  // run changed.
  FakeStackData stackData() {
    return fx.fake.withState([](FakeState& s) { return s.stackData[kStack]; });
  }
  std::string pullEndpoint() const { return fx.fake.baseURL() + "/7/stacks/pull-with-token/tok-abc"; }

  CommandFixture fx;
  FakeGitLab gl;
  TempDir bin;
};

TEST_F(SetupCICDGitLab, NativeRegistryWithoutInput) {
  // A mode stricter than usual, so that a write which reset the directory's permissions would
  // show.
  std::filesystem::permissions(fx.project().path(), std::filesystem::perms(0700));
  auto r = run({"--no-input"}, {{"GITLAB_TOKEN", " glpat-good "}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The pipeline file sits in the project root, whose mode stays.
  EXPECT_EQ(std::filesystem::status(fx.project().path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0700));

  const std::string image = "registry.gitlab.com/grp/sub/app/app";
  std::string pipeline = fx.project().read(".gitlab-ci.yml");
  json::Value doc = parseYAML(pipeline);
  EXPECT_TRUE(doc.find("talvo-deploy"));
  EXPECT_EQ(pipeline.find("tags:"), std::string::npos);
  EXPECT_NE(pipeline.find("docker push " + image + ":latest\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(fx.project() / ".gitlab-ci.yml").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));

  std::string compose = fx.project().read("docker-compose.talvo.yml");
  EXPECT_NE(compose.find("    image: " + image + ":latest\n"), std::string::npos);
  // The file on disk and the copy held for the stack must match to the byte, or the next sync
  // would see a difference.
  EXPECT_EQ(stackData().compose, compose);
  // An optional holding false differs from an empty one, so the flag must have been given
  // explicitly.
  EXPECT_EQ(stackData().composeUp, std::optional<bool>(false));

  // Only the pull endpoint: the job logs in with its own credentials.
  auto vars = gl.variables("grp/sub/app");
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars.at("PULL_ENDPOINT").value, pullEndpoint());
  EXPECT_TRUE(vars.at("PULL_ENDPOINT").masked);
  ASSERT_EQ(stackData().registries.size(), 1u);
  // The stack gets pull credentials of its own, here the GitLab user with the trimmed access
  // token, because the job's credentials exist only inside the pipeline.
  EXPECT_EQ(
      stackData().registries[0],
      json::Value(json::Object{{"registry", "registry.gitlab.com"}, {"username", "dev"}, {"password", "glpat-good"}}));

  EXPECT_NE(r.out.find("GitLab repo: grp/sub/app\n"), std::string::npos);
  EXPECT_NE(r.out.find("Image: " + image + ":latest\n"), std::string::npos);
  EXPECT_NE(r.out.find("Runner: cloud\n"), std::string::npos);
  EXPECT_NE(r.out.find("Wrote .gitlab-ci.yml\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Repository: https://gitlab.com/grp/sub/app\n"), std::string::npos);
  EXPECT_NE(r.out.find("configured\n  Enable GitLab CI/CD and use an amd64 Linux"), std::string::npos);
  EXPECT_NE(r.out.find("git add docker-compose.talvo.yml .gitlab-ci.yml\n"), std::string::npos) << r.out;
  EXPECT_TRUE(endsWith(
      r.out, "\n  Or select New pipeline in GitLab (optionally set VERSION; default: Git tag or commit SHA).\n\n"));
  // Only the token's prefix is searched for, so a shortened or partly hidden token in either
  // stream would fail too.
  EXPECT_EQ((r.out + r.err).find("glpat"), std::string::npos);
  EXPECT_EQ(fx.readConfig().GitHubToken, "");
  EXPECT_EQ(fx.readConfig().ForgejoTokens.size(), 0u);

  // Again: the variable is updated in place, the file is kept.
  r = run({"--no-input"}, {{"GITLAB_TOKEN", "glpat-good"}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[skip] Keeping existing .gitlab-ci.yml (--no-input)\n"), std::string::npos);
  // The first run created the variable with a POST, so this single PUT belongs to the second run.
  EXPECT_EQ(gl.requests("PUT", "/api/v4/projects/grp%2Fsub%2Fapp/variables/PULL_ENDPOINT").size(), 1u);
  EXPECT_EQ(gl.variables("grp/sub/app").size(), 1u);
}

TEST_F(SetupCICDGitLab, ExternalRegistryInteractively) {
  // Replaces the state file from `SetUp` with a target not called "default", which brings in the
  // `_STAGING` suffix checked below.
  fx.project().write(".talvostate",
                     R"({"service":"stack","active-target":"staging","targets":{"staging":{"company_id":7,)"
                     R"("stack_id":42,"stack_name":"shop"}}})");
  // Token, trigger 2 (tags), runner tags, yes to the compose rewrite.
  auto r = run({"--image", "reg.example.com/team/shop", "--registry-user", "bot"}, {{"REGISTRY_TOKEN", "s3cret"}},
               "glpat-good\n2\ndocker, docker,dind\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Create a GitLab access token with api and read_registry scopes"), std::string::npos);
  EXPECT_NE(r.err.find("GitLab access token: "), std::string::npos);
  EXPECT_NE(r.err.find("GitLab runner tags (comma-separated; Enter for an untagged runner): "), std::string::npos);
  // The typed "docker, docker,dind" loses its duplicate but keeps the order of entry; sorting
  // would have put dind first.
  EXPECT_NE(r.out.find("Runner: docker, dind\n"), std::string::npos);
  EXPECT_NE(r.out.find("  2. Create and push a Git tag to trigger the pipeline.\n"), std::string::npos);

  std::string pipeline = fx.project().read(".gitlab-ci.yml");
  EXPECT_NE(pipeline.find("  tags: [\"docker\", \"dind\"]\n"), std::string::npos);
  EXPECT_NE(pipeline.find("$CI_COMMIT_TAG"), std::string::npos);
  EXPECT_NE(pipeline.find("export PULL_ENDPOINT=\"${PULL_ENDPOINT_STAGING:-}\""), std::string::npos);
  EXPECT_NE(pipeline.find("\"$REGISTRY_TOKEN\" | docker login reg.example.com -u \"$REGISTRY_USER\""),
            std::string::npos);

  auto vars = gl.variables("grp/sub/app");
  ASSERT_EQ(vars.size(), 3u);
  // The user came from a flag and the token from the environment, so neither prompted and the
  // typed answers went to the other questions.
  EXPECT_EQ(vars.at("PULL_ENDPOINT_STAGING").value, pullEndpoint());
  EXPECT_EQ(vars.at("REGISTRY_USER").value, "bot");
  EXPECT_FALSE(vars.at("REGISTRY_USER").masked);
  EXPECT_EQ(vars.at("REGISTRY_TOKEN").value, "s3cret");
  EXPECT_TRUE(vars.at("REGISTRY_TOKEN").masked);
  EXPECT_EQ(stackData().registries[0],
            json::Value(json::Object{{"registry", "reg.example.com"}, {"username", "bot"}, {"password", "s3cret"}}));
  EXPECT_EQ((r.out + r.err).find("s3cret"), std::string::npos);
  EXPECT_EQ((r.out + r.err).find("glpat-good"), std::string::npos);
}

TEST_F(SetupCICDGitLab, RefusalsLeaveEverythingUntouched) {
  // All rows share one project and one set of fakes, so the checks after the loop cover every
  // refusal together. The rows fail at different stages: no token, a rejected token, missing
  // registry credentials, and an empty runner tag found after the earlier steps have passed.
  // Validation must therefore be complete before the first write, local or remote.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    std::string error;
  } cases[] = {
      {{"--no-input"}, {}, "set GITLAB_TOKEN or run setup-cicd interactively"},
      {{"--no-input"}, {{"GITLAB_TOKEN", "glpat-wrong"}}, "GitLab API GET /user: HTTP 401"},
      {{"--no-input", "--image", "reg.example.com/team/shop"},
       {{"GITLAB_TOKEN", "glpat-good"}},
       "provide --registry-user / REGISTRY_USER and REGISTRY_TOKEN (native registry pulls can reuse GITLAB_TOKEN)"},
      {{"--no-input", "--runner", "a,,b"},
       {{"GITLAB_TOKEN", "glpat-good"}},
       "runner label must be nonempty and contain no control characters or workflow expressions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = run(c.args, c.vars);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // An error about a rejected token must not repeat the token.
    EXPECT_EQ(r.err.find("glpat-wrong"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(fx.project() / ".gitlab-ci.yml"));
  EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), kCompose);
  EXPECT_TRUE(gl.variables("grp/sub/app").empty());
  EXPECT_TRUE(stackData().registries.empty());
}

}  // namespace
}  // namespace dz::testing
