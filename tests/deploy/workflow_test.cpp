// The Actions workflow: its text for single- and multi-image plans, that
// it is valid YAML which reads back as intended even for awkward values,
// and that its scripts are valid shell and behave against a pull endpoint.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "base/json.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "deploy/pipeline/bitbucket_pipeline.hpp"
#include "deploy/pipeline/gitlab_pipeline.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "support/fake_http_server.hpp"
#include "support/tool_checks.hpp"

namespace dz::deploy {
namespace {

using testing::at;
using testing::errorOf;
using testing::parseYAML;
using testing::pathEnv;
using testing::runTool;

// Renders CI pipeline definitions from a small workflow description and checks them in three ways:
// as exact text, as parsed YAML, and by running shell on the scripts they carry. Tests start from
// the baseline of singleWorkflow, change a few fields, and pass the result through render to
// parseYAML, whose tree the step helpers then walk. Text checks pin quoting and layout, while tree
// checks prove that a YAML reader gets the intended values back. The start and wait scripts are
// run apart from the workflow, in a fixture that points them at a local HTTP server with canned
// answers.
const json::Array& steps(const json::Value& doc) { return at(doc, {"jobs", "deploy", "steps"}).asArray(); }

// Steps without a name are passed over, and the first match wins. The matching step must have a
// run entry, because the result of find is dereferenced unchecked. An unknown name records a
// failure and yields an empty script, so the calling test carries on.
std::string stepRun(const json::Value& doc, std::string_view name) {
  for (const auto& s : steps(doc)) {
    const json::Value* n = s.find("name");
    if (n && n->asString() == name) return s.find("run")->asString();
  }
  ADD_FAILURE() << "no step " << name;
  return "";
}

// Every run block is valid bash once the runner has filled in ${{ ... }}.
void expectRunBlocksParse(const json::Value& doc) {
  // Matches from the opening braces to the first closing pair, so two expressions on one line are
  // replaced separately. Being static, the pattern is compiled once for all calls.
  static const RE2 expr(R"(\$\{\{[^}]*\}\})");
  for (const auto& s : steps(doc)) {
    const json::Value* run = s.find("run");
    // Steps that call an action have no script to check.
    if (!run) continue;
    std::string script = run->asString();
    RE2::GlobalReplace(&script, expr, "v1");
    // With -n bash reads the script from standard input and parses it without executing, so no
    // docker command runs here.
    auto r = runTool({"bash", "-n"}, script);
    EXPECT_EQ(r.exitCode, 0) << r.err << "\n" << script;
  }
}

// The plan is held by pointer, so it must outlive the returned workflow; the tests keep it in a
// local variable declared first. Null means one image built from the repository root.
CICDWorkflow singleWorkflow(const CICDPlan* plan = nullptr) {
  CICDWorkflow wf;
  wf.Target = "default";
  wf.Image = "ghcr.io/acme/shop";
  wf.Plan = plan;
  wf.Trigger = {"push", ""};
  wf.Branch = "main";
  wf.Runner = {{"ubuntu-latest"}, false};
  return wf;
}

std::string render(const CICDWorkflow& wf) { return renderActionsWorkflow(wf, githubWorkflowSettings()); }

TEST(Workflow, DefaultTargetSingleImage) {
  std::string text = render(singleWorkflow());
  EXPECT_TRUE(startsWith(text, "name: Release of a new version\n\n#"));
  // The branch main is written bare here, whereas the named-target test expects other branches in
  // double quotes.
  EXPECT_NE(text.find("on:\n  push:\n    branches: [ main ]\n\n  #"), std::string::npos);
  EXPECT_NE(text.find("    runs-on: \"ubuntu-latest\"\n"), std::string::npos);
  EXPECT_NE(text.find("        shell: bash\n    permissions:\n      contents: read\n      packages: write\n    env:\n"),
            std::string::npos);
  EXPECT_NE(text.find("      IMAGE: ghcr.io/acme/shop\n"), std::string::npos);
  EXPECT_NE(text.find("      PULL_ENDPOINT: ${{ secrets.PULL_ENDPOINT }}\n"), std::string::npos);
  // One long literal is used so that the order is checked too: the image must be built before it
  // can be tagged, and tagged before latest can be pushed. Without a plan the repository comes
  // from the job's IMAGE variable and the build context is the current directory.
  EXPECT_NE(text.find("      - name: Build\n"
                      "        run: docker build --platform linux/amd64 -t $IMAGE:${{ env.TAG_NAME }} .\n"
                      "      - name: Tag latest\n"
                      "        run: docker tag $IMAGE:${{ env.TAG_NAME }} $IMAGE:latest\n"
                      "      - name: Push\n"
                      "        run: docker push $IMAGE:${{ env.TAG_NAME }}\n"
                      "      - name: Push latest\n"
                      "        run: docker push $IMAGE:latest\n\n"),
            std::string::npos);
  EXPECT_NE(text.find("docker login ghcr.io -u \"$REGISTRY_USER\" --password-stdin\n\n      - name: Build\n"),
            std::string::npos);
  EXPECT_TRUE(endsWith(text, "exit 1\n"));
  // The target "default" and an empty target share the plain file name; other targets get a
  // suffix.
  EXPECT_EQ(actionsWorkflowPath(".github/workflows", "default"), ".github/workflows/release.yml");
  EXPECT_EQ(actionsWorkflowPath(".github/workflows", ""), ".github/workflows/release.yml");

  json::Value doc = parseYAML(text);
  EXPECT_EQ(at(doc, {"name"}).asString(), "Release of a new version");
  // YAML 1.1 reads the bare key on as a boolean, so after parsing the trigger section is found
  // under "true".
  EXPECT_EQ(at(doc, {"true", "push", "branches"}).asArray().at(0).asString(), "main");
  EXPECT_EQ(at(doc, {"jobs", "deploy", "permissions", "packages"}).asString(), "write");
  // Counting the steps catches one added or lost in a place the text searches above do not look
  // at.
  EXPECT_EQ(steps(doc).size(), 14u);
  // The manual trigger is present even though the workflow asks just for push.
  EXPECT_EQ(at(doc, {"true", "workflow_dispatch", "inputs", "version", "default"}).asString(), "latest");
  expectRunBlocksParse(doc);
}

TEST(Workflow, NamedTargetBranchAndRunners) {
  auto wf = singleWorkflow();
  wf.Target = "staging";
  wf.Branch = "develop";
  wf.Runner = {{"self-hosted", "docker"}, false};
  std::string text = render(wf);
  EXPECT_TRUE(startsWith(text, "name: \"Release of a new version (staging)\"\n"));
  EXPECT_NE(text.find("    branches: [\"develop\"]\n"), std::string::npos);
  EXPECT_NE(text.find("    runs-on: [\"self-hosted\",\"docker\"]\n"), std::string::npos);
  // The target name is upper-cased into the secret's name, which lets staging use a different
  // endpoint from the default target.
  EXPECT_NE(text.find("PULL_ENDPOINT: ${{ secrets.PULL_ENDPOINT_STAGING }}"), std::string::npos);
  EXPECT_EQ(actionsWorkflowPath(".github/workflows", "staging"), ".github/workflows/release-staging.yml");
  // The capital P is replaced by an underscore and its hex code, 0x50, so the name does not depend
  // on a file system telling upper from lower case.
  EXPECT_EQ(actionsWorkflowPath(".github/workflows", "Prod"), ".github/workflows/release-_50rod.yml");

  wf.Trigger = {"release", ""};
  text = render(wf);
  EXPECT_NE(text.find("on:\n  release:\n    types: [published]\n\n"), std::string::npos);
  // Branch still holds "develop" at this point; a release trigger has no branch filter, so the
  // value must not leak into the text.
  EXPECT_EQ(text.find("develop"), std::string::npos);
  json::Value doc = parseYAML(text);
  EXPECT_EQ(at(doc, {"true", "release", "types"}).asArray().at(0).asString(), "published");
  EXPECT_EQ(at(doc, {"jobs", "deploy", "runs-on"}).asArray().size(), 2u);
}

TEST(Workflow, ManualTriggerRunsOnlyWhenStartedByHand) {
  CICDWorkflow wf = singleWorkflow();
  wf.Trigger = {"manual", ""};
  json::Value actions = parseYAML(render(wf));
  // Exactly one trigger may remain, otherwise a push could still start a deployment.
  EXPECT_EQ(at(actions, {"true"}).asObject().size(), 1u);
  EXPECT_TRUE(at(actions, {"true"}).find("workflow_dispatch"));

  wf.Image = "registry.gitlab.com/acme/shop/app";
  json::Value gitlab = parseYAML(renderGitLabPipeline(wf));
  const auto& rules = at(gitlab, {"talvo-deploy", "rules"}).asArray();
  // Fatal on mismatch, since the next line indexes the first rule. GitLab reports "web" as the
  // source of a pipeline started from its web interface.
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].find("if")->asString(), "$CI_PIPELINE_SOURCE == \"web\"");

  wf.Image = "crg.apkg.io/acme/shop";
  wf.Runner = {{}, true};
  json::Value bitbucket = parseYAML(renderBitbucketPipeline(wf));
  // With custom as the sole section there is no default or branch pipeline for Bitbucket to start
  // on a push.
  EXPECT_EQ(at(bitbucket, {"pipelines"}).asObject().size(), 1u);
  EXPECT_TRUE(at(bitbucket, {"pipelines", "custom", "talvo-deploy"}).isArray());
}

TEST(Workflow, RefusesWhatItCannotRender) {
  auto wf = singleWorkflow();
  wf.Trigger = {"tags", ""};
  EXPECT_EQ(errorOf([&] { render(wf); }), "unsupported Actions trigger \"tags\"");
  // Each case below starts again from the baseline, so the one bad value is what causes the error.
  wf = singleWorkflow();
  wf.Runner = {{"${{ matrix.os }}"}, false};
  EXPECT_EQ(errorOf([&] { render(wf); }),
            "runner label must be nonempty and contain no control characters or workflow expressions");
  wf = singleWorkflow();
  // Written out as it stands, the line break would end the IMAGE value and turn the rest into a
  // YAML key of its own.
  wf.Image = "ghcr.io/acme/shop\n  evil: true";
  EXPECT_NE(errorOf([&] { render(wf); }), "");
  // The image name becomes part of the step title and of the repository, as in shop-web, so shell
  // punctuation in it is refused rather than quoted.
  CICDPlan plan{true, {{"web; rm -rf /", "app-web:latest", ".", "", ""}}};
  wf = singleWorkflow(&plan);
  EXPECT_NE(errorOf([&] { render(wf); }), "");
  // Shell quoting cannot help here: the runner replaces expressions in the script text before any
  // shell sees it.
  CICDPlan expr{false, {{"", "app:latest", "${{ secrets.GITHUB_TOKEN }}", "", ""}}};
  wf = singleWorkflow(&expr);
  EXPECT_NE(errorOf([&] { render(wf); }), "");
  CICDPlan newline{false, {{"", "app:latest", "a\nb", "", ""}}};
  wf = singleWorkflow(&newline);
  EXPECT_NE(errorOf([&] { render(wf); }), "");
}

TEST(Workflow, MultiImagePlan) {
  // The entry's name, not its own tag, forms the repository: web is pushed as
  // ghcr.io/acme/shop-web. The worker entry names no Dockerfile, so its build has no -f, and its
  // context contains a space, so it must come out quoted.
  CICDPlan plan{true,
                {{"web", "app-web:latest", "", "docker/web.Dockerfile", "web"},
                 {"worker", "app-worker:latest", "my app", "", ""}}};
  auto wf = singleWorkflow(&plan);
  std::string text = render(wf);
  EXPECT_NE(text.find("      - name: Build and push web\n        run: |\n"
                      "          docker build --platform linux/amd64 -t ghcr.io/acme/shop-web:${{ env.TAG_NAME }} "
                      "-f docker/web.Dockerfile web\n"
                      "          docker tag ghcr.io/acme/shop-web:${{ env.TAG_NAME }} ghcr.io/acme/shop-web:latest\n"
                      "          docker push ghcr.io/acme/shop-web:${{ env.TAG_NAME }}\n"
                      "          docker push ghcr.io/acme/shop-web:latest\n"
                      "      - name: Build and push worker\n"),
            std::string::npos);
  EXPECT_NE(text.find("-t ghcr.io/acme/shop-worker:${{ env.TAG_NAME }} 'my app'\n"), std::string::npos);
  EXPECT_EQ(text.find("$IMAGE:"), std::string::npos);
  json::Value doc = parseYAML(text);
  // Reading the block back shows that YAML indentation is stripped and that each command keeps its
  // own line.
  EXPECT_EQ(stepRun(doc, "Build and push worker"),
            "docker build --platform linux/amd64 -t ghcr.io/acme/shop-worker:${{ env.TAG_NAME }} 'my app'\n"
            "docker tag ghcr.io/acme/shop-worker:${{ env.TAG_NAME }} ghcr.io/acme/shop-worker:latest\n"
            "docker push ghcr.io/acme/shop-worker:${{ env.TAG_NAME }}\n"
            "docker push ghcr.io/acme/shop-worker:latest\n");
  expectRunBlocksParse(doc);

  auto cmds = cicdBuildCommands(&plan, "$CI_REGISTRY_IMAGE", "$CI_COMMIT_SHORT_SHA");
  // Two images at four commands each (build, tag, push, push latest) make eight, so index 3 is the
  // last command for web.
  ASSERT_EQ(cmds.size(), 8u);
  EXPECT_EQ(cmds[3], "docker push $CI_REGISTRY_IMAGE-web:latest");
  EXPECT_EQ(cicdBuildCommands(nullptr, "img", "t"),
            (std::vector<std::string>{"docker build --platform linux/amd64 -t img:t .", "docker tag img:t img:latest",
                                      "docker push img:t", "docker push img:latest"}));
}

// Words of harmless characters stay bare and others are wrapped in single quotes. Empty input
// becomes a quoted empty word, so it still counts as an argument. An apostrophe closes the quotes,
// appears inside double quotes, and reopens them.
TEST(Workflow, ShellQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"docker/web.Dockerfile", "docker/web.Dockerfile"},
      {"my app", "'my app'"},
      {"it's", "'it'\"'\"'s'"},
      {"$HOME", "'$HOME'"},
      {"a;b", "'a;b'"},
      {"x*", "'x*'"},
      {"dir\\sub", "'dir\\sub'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(workflowShellQuote(in), out) << in;
  // Backslashes in paths are turned into slashes before quoting, so dir\sub needs no quotes here
  // although the quoting function alone would add them.
  EXPECT_EQ(workflowDockerBuildCommand("r:t", "dir\\sub", "d\\Dockerfile"),
            "docker build --platform linux/amd64 -t r:t -f d/Dockerfile dir/sub");
}

// Awkward but legal values stay inert: YAML reads back exactly the text
// meant, and the shell sees each path as one word.
TEST(Workflow, AwkwardValuesReadBackUnchanged) {
  // A space followed by # starts a comment in YAML, and a colon followed by a space starts a
  // mapping, so unquoted values like these would be cut or misread.
  CICDPlan plan{false, {{"", "app:latest", "ctx #1: it's", "build/Docker file: x", ""}}};
  auto wf = singleWorkflow(&plan);
  wf.Target = "qa \"x\": #1";
  wf.Branch = "feature/x: #y";
  std::string text = render(wf);
  json::Value doc = parseYAML(text);
  EXPECT_EQ(at(doc, {"name"}).asString(), "Release of a new version (qa \"x\": #1)");
  EXPECT_EQ(at(doc, {"true", "push", "branches"}).asArray().at(0).asString(), "feature/x: #y");
  std::string build = stepRun(doc, "Build");
  EXPECT_EQ(build,
            "docker build --platform linux/amd64 -t $IMAGE:${{ env.TAG_NAME }} -f 'build/Docker file: x' "
            "'ctx #1: it'\"'\"'s'");
  // A shell function takes the place of docker and prints each argument in brackets, which makes
  // the word boundaries visible. IMAGE is set here because the job's env block is not in play.
  std::string script = "docker() { printf '[%s]\\n' \"$@\"; }\nIMAGE=img\n" + build;
  RE2::GlobalReplace(&script, R"(\$\{\{ env.TAG_NAME \}\})", "v1");
  auto r = runTool({"sh", "-c", script}, "");
  EXPECT_EQ(r.out,
            "[build]\n[--platform]\n[linux/amd64]\n[-t]\n[img:v1]\n[-f]\n[build/Docker file: x]\n[ctx #1: it's]\n");
  expectRunBlocksParse(doc);
}

TEST(Workflow, ForgejoSettings) {
  auto wf = singleWorkflow();
  std::string text = renderActionsWorkflow(wf, forgejoWorkflowSettings("git.example.com:3000"));
  // The env block follows the shell setting directly, without the permissions block that the
  // GitHub settings produce.
  EXPECT_NE(text.find("        shell: bash\n\n    env:\n"), std::string::npos);
  EXPECT_NE(text.find("      - uses: https://code.forgejo.org/actions/checkout@v4\n"), std::string::npos);
  EXPECT_NE(text.find("          REGISTRY_TOKEN: ${{ secrets.REGISTRY_TOKEN }}\n"
                      "          REGISTRY_USER: ${{ secrets.REGISTRY_USER }}\n"),
            std::string::npos);
  EXPECT_NE(text.find("docker login git.example.com:3000 -u"), std::string::npos);
  // The underscore introduces an escape, so a literal one is escaped as well, by its code 0x5F.
  EXPECT_EQ(actionsWorkflowPath(".forgejo/workflows", "eu_west"), ".forgejo/workflows/release-eu_5Fwest.yml");
  parseYAML(text);
}

TEST(WorkflowScripts, AreCleanPosixShell) {
  for (const auto& script : {workflowStartScript(), workflowWaitScript()}) {
    auto r = runTool({"sh", "-n"}, script);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The lint is an extra where the tool is installed; the syntax check above runs regardless.
    if (lookPath("shellcheck", pathEnv())) {
      auto sc = runTool({"shellcheck", "-s", "sh", "-"}, script);
      EXPECT_EQ(sc.exitCode, 0) << sc.out << sc.err;
    }
  }
}

// The scripts against a stand-in pull endpoint.
class WorkflowScriptRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lookPath("curl", pathEnv()) || !lookPath("jq", pathEnv())) GTEST_SKIP() << "curl and jq needed";
  }
  // Status and body are captured by value because the handler runs after this call has returned.
  // Answering the same path again replaces the earlier reply, which the tests below rely on.
  void answer(const std::string& path, int status, const std::string& body) {
    endpoint.route("GET", path, [status, body](const testing::FakeRequest&) {
      return testing::FakeResponse::text(status, body, "application/json");
    });
  }
  ProcessResult run(const std::string& script) {
    Environment env = pathEnv();
    // The scripts read their address from this variable; the wait script adds /status to it.
    env.set("PULL_ENDPOINT", endpoint.baseURL() + "/7/stacks/pull-with-token/tok");
    return runTool({"sh", "-c", script}, "", env);
  }
  testing::FakeHTTPServer endpoint;
};

TEST_F(WorkflowScriptRun, StartScriptAnswers) {
  const std::string path = "/7/stacks/pull-with-token/tok";
  // A 409 counts as success because the wait step can follow the job already running. An empty
  // object has no message, so a fallback text follows the prefix, and a 200 whose body is not JSON
  // still fails.
  struct Case {
    int status;
    std::string body;
    int exit;
    std::string out;
  } cases[] = {
      {202, R"({"status":"running"})", 0, "Pull+Up started.\n"},
      {200, R"({"status":"running"})", 0, "Pull+Up started.\n"},
      {409, R"({"status":"running"})", 0, "A Pull+Up job is already running. Waiting for it to finish.\n"},
      {403, R"({"message":"bad token"})", 1, "Pull+Up could not be started: bad token\n"},
      {500, R"({})", 1, "Pull+Up could not be started: Pull+Up could not be started.\n"},
      {200, "<html>", 1, "Pull+Up start endpoint returned invalid JSON.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer(path, c.status, c.body);
    auto r = run(workflowStartScript());
    EXPECT_EQ(r.exitCode, c.exit) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

// Each reply ends the wait, so no case depends on repeated polling.
TEST_F(WorkflowScriptRun, WaitScriptOutcomes) {
  const std::string path = "/7/stacks/pull-with-token/tok/status";
  answer(path, 200, R"({"status":"succeeded","message":"Deployed."})");
  auto r = run(workflowWaitScript());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Deployed.\n");

  answer(
      path, 200,
      R"({"status":"failed","message":"Compose failed.","compose_result":{"stdout":"o","stderr":"e"},"compose_error":"boom"})");
  r = run(workflowWaitScript());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Compose failed.\n--- STDOUT ---\no\n--- STDERR ---\ne\n--- ERROR ---\nboom\n");

  answer(path, 404, R"({"message":"unknown token"})");
  r = run(workflowWaitScript());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Pull+Up status request failed: unknown token\n");

  // A status the script does not know ends it with an error instead of being polled further.
  answer(path, 200, R"({"status":"paused"})");
  r = run(workflowWaitScript());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "Pull+Up returned an unexpected status: paused\n");
}

}  // namespace
}  // namespace dz::deploy
