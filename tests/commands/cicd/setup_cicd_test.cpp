// `stacks setup-cicd` end to end: a real git repository whose origin is on
// GitHub or on a Forgejo server, the fake platform and the fake forges.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/cli_fixture.hpp"
#include "support/fake_forgejo.hpp"
#include "support/fake_github.hpp"
#include "support/setup_cicd_project.hpp"
#include "support/tool_checks.hpp"

namespace dz::testing {
namespace {

// These ids also appear as literals in the .talvostate texts, in pullEndpoint() and in the
// registry request paths, so a change here has to be made there as well.
constexpr int64_t kCompany = 7;
constexpr int64_t kStack = 42;
// The image line is the one the command rewrites to the registry image. Tests that expect an
// untouched project compare the file with this text byte for byte.
const char* kCompose =
    "services:\n"
    "  web:\n"
    "    image: app:latest\n"
    "    ports:\n"
    "      - \"80:8080\"\n";

// Each test gets its own committed repository bound to stack 42, a stored GitHub token and two
// PATH directories. Tests call run() one or more times on that same project, then look at the
// project files, at what the fake forge and platform recorded, and at the two output streams.
class SetupCICD : public ::testing::Test {
 protected:
  void SetUp() override {
    addSetupCICDStack(fx.fake);
    auto cfg = fx.readConfig();
    // With a token already in the config no run has to go through the device login, which the
    // first test confirms by finding no request for it.
    cfg.GitHubToken = "gh-stored";
    config::Save(fx.env(), cfg);
    // The fake ties the token to the login octo, which later turns up as the user name of the
    // stack's registry entry.
    gh.addToken("gh-stored", "octo");
    writeFakeDocker(bin);
    // A PATH with git alone, for runs that must not find docker.
    auto gitPath = lookPath("git", fx.env());
    ASSERT_TRUE(gitPath);
    // A link in a directory of its own is needed because the directory git really lives in may
    // hold docker too, and putting that one on PATH would defeat the run without docker.
    std::filesystem::create_symlink(*gitPath, gitOnly / "git");

    const auto& p = fx.project();
    p.write("Dockerfile", "FROM scratch\n");
    p.write("docker-compose.talvo.yml", kCompose);
    // The target name decides the names of what is generated: "default" gives release.yml and
    // PULL_ENDPOINT, while a target such as staging gives release-staging.yml and
    // PULL_ENDPOINT_STAGING.
    p.write(".talvostate", R"({"service":"stack","active-target":"default","targets":{"default":{"company_id":7,)"
                           R"("stack_id":42,"stack_name":"shop"}}})");
    // The branch is named here because the output check expects "deployment branch main", and
    // git's own default depends on the machine's settings.
    git({"init", "-q", "-b", "main"});
    // An SSH address with capitals: the repository and its secrets keep the spelling Acme/Shop,
    // while the image path has to become acme/shop.
    git({"remote", "add", "origin", "git@github.com:Acme/Shop.git"});
    git({"add", "-A"});
    // The identity is passed on the command line, so the commit works on a machine where git has
    // no user configured.
    git({"-c", "user.name=t", "-c", "user.email=t@example.com", "commit", "-q", "-m", "init"});
  }

  Environment env(bool withDocker = true) const {
    Environment e = fx.env();
    // The fake docker's directory comes first, so it is found before an installed one, and the
    // system directories behind it supply git and the other tools. Without docker the PATH is the
    // single directory holding the git link.
    e.set("PATH", withDocker ? bin.path().string() + ":/usr/local/bin:/usr/bin:/bin" : gitOnly.path().string());
    return e;
  }

  void git(const std::vector<std::string>& args) const { runGit(fx.project().path(), fx.env(), args); }

  // Runs `stacks setup-cicd` with the given arguments in the project directory. The input is the
  // whole of standard input, one line for each prompt in the order they are asked, so a test must
  // know which questions its run will reach.
  CommandResult run(const std::vector<std::string>& args, const std::string& input = "", bool withDocker = true) const {
    CommandSetup setup;
    setup.env = env(withDocker);
    setup.cwd = fx.project().path();
    setup.input = input;
    setup.clock = fx.clock;
    // Only the two GitHub addresses are replaced by the fake's. The others keep their unreachable
    // values, so a run that turns to another service fails instead of passing unnoticed.
    ServiceAddresses a = unreachableAddresses();
    a.githubAPI = gh.baseURL();
    a.githubWeb = gh.baseURL();
    setup.addresses = a;
    std::vector<std::string> full{"stacks", "setup-cicd"};
    full.insert(full.end(), args.begin(), args.end());
    return runCommand(full, setup);
  }

  // Returns a copy taken under withState, so it does not follow later runs. Call it again after
  // each run whose effect is to be checked.
  FakeStackData stackData() {
    return fx.fake.withState([](FakeState& s) { return s.stackData[kStack]; });
  }

  // The address the forge secret must hold: the platform's base, company 7 and the stack's pull
  // token. The token text has to match the one the stack was set up with.
  std::string pullEndpoint() const { return fx.fake.baseURL() + "/7/stacks/pull-with-token/tok-abc"; }

  CommandFixture fx;
  FakeGitHub gh;
  TempDir bin;
  TempDir gitOnly;
};

// Three runs on one project, each starting from what the last one left: a first set-up, a repeat
// that must change little, and a repeat with the registry forced.
TEST_F(SetupCICD, PreparesAGitHubRepository) {
  auto r = run({"--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  // The workflow: valid YAML, pushing to the lower-cased registry path.
  std::string workflow = fx.project().read(".github/workflows/release.yml");
  // The leading spaces and the newline are part of the check: they pin the nesting in the YAML and
  // show that no tag follows the image name.
  EXPECT_NE(workflow.find("      IMAGE: ghcr.io/acme/shop\n"), std::string::npos);
  parseYAML(workflow);

  // The compose file names the registry image, and went up without a start.
  std::string compose = fx.project().read("docker-compose.talvo.yml");
  EXPECT_NE(compose.find("    image: ghcr.io/acme/shop:latest\n"), std::string::npos);
  auto data = stackData();
  // The platform holds exactly the rewritten text, so the rewrite has to happen before the upload.
  // Uploading first would leave the stack on app:latest.
  EXPECT_EQ(data.compose, compose);
  // The optional has three states: empty when nothing was uploaded, false for an upload without a
  // start, true for one with a start.
  EXPECT_EQ(data.composeUp, std::optional<bool>(false));
  EXPECT_TRUE(data.actions.empty());

  // The pull endpoint as a sealed secret, the registry on the stack.
  EXPECT_EQ(gh.secrets("Acme/Shop").at("PULL_ENDPOINT"), pullEndpoint());
  // This has to be an ASSERT, as the next check indexes the first element.
  ASSERT_EQ(data.registries.size(), 1u);
  // The stored GitHub token doubles as the registry password, with the token's own login as the
  // user name.
  EXPECT_EQ(data.registries[0],
            json::Value(json::Object{{"registry", "ghcr.io"}, {"username", "octo"}, {"password", "gh-stored"}}));

  EXPECT_NE(r.out.find("GitHub repo: Acme/Shop\n"), std::string::npos);
  EXPECT_NE(r.out.find("Image: ghcr.io/acme/shop:latest\n"), std::string::npos);
  EXPECT_NE(r.out.find("Using default trigger: push to deployment branch main (--no-input)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Updated image reference in docker-compose.talvo.yml\n"), std::string::npos);
  EXPECT_NE(r.out.find("Stack id=42 name=\"shop\"\n"), std::string::npos);
  EXPECT_NE(r.out.find("Compose uploaded (stack not started — CI/CD will do that on first push)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Wrote .github/workflows/release.yml\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Repository: https://github.com/Acme/Shop\n"
                       "  Image:      ghcr.io/acme/shop:latest\n"
                       "  Stack:      shop (id=42)\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  1. Commit and push your changes (this triggers the workflow):\n\n"
                       "       git add docker-compose.talvo.yml .github/workflows/release.yml"),
            std::string::npos)
      << r.out;
  // Matching the end of the output, not just some part of it, also shows that nothing is printed
  // after the last hint.
  EXPECT_TRUE(endsWith(r.out, "\n  Or trigger the workflow manually via GitHub Actions → workflow_dispatch\n\n"));
  // The token was sent to the platform as a registry password, yet it must show up in neither
  // stream.
  EXPECT_EQ(r.out.find("gh-stored"), std::string::npos);
  EXPECT_EQ(r.err.find("gh-stored"), std::string::npos);
  EXPECT_TRUE(gh.requests("POST", "/login/device/code").empty());

  // Again: the workflow stays, the registry is not added twice.
  fx.project().write(".github/workflows/release.yml", "name: mine\n");
  r = run({"--no-input"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[skip] Keeping existing .github/workflows/release.yml (--no-input)\n"), std::string::npos);
  EXPECT_EQ(fx.project().read(".github/workflows/release.yml"), "name: mine\n");
  EXPECT_EQ(stackData().registries.size(), 1u);
  // A count of one registry alone could also come from deleting and adding again, so the absence
  // of a DELETE is checked separately.
  EXPECT_TRUE(fx.fake.requests("DELETE", "/api-n/7/stacks/42/registries/ghcr.io").empty());

  // Forced: deleted and added again.
  r = run({"--no-input", "--force-registry-setup"});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // The fake's request log spans all three runs. It held no DELETE after the second, so the one
  // found here belongs to the forced run.
  EXPECT_EQ(fx.fake.requests("DELETE", "/api-n/7/stacks/42/registries/ghcr.io").size(), 1u);
  EXPECT_EQ(stackData().registries.size(), 1u);
}

// Covers the prompts and the names derived from a target other than default. The later runs use
// the compose file the first one rewrote, which changes the questions they are asked.
TEST_F(SetupCICD, NamedTargetAndReleaseTriggerInteractively) {
  fx.project().write(".talvostate",
                     R"({"service":"stack","active-target":"staging","targets":{"staging":{"company_id":7,)"
                     R"("stack_id":42,"stack_name":"shop"}}})");
  // Trigger 2 (release), then yes to the compose rewrite.
  auto r = run({}, "2\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::string workflow = fx.project().read(".github/workflows/release-staging.yml");
  EXPECT_NE(workflow.find("name: \"Release of a new version (staging)\""), std::string::npos);
  EXPECT_NE(workflow.find("  release:\n    types: [published]\n"), std::string::npos);
  // The target's suffix keeps the pull endpoints of several targets apart within one repository.
  EXPECT_EQ(gh.secrets("Acme/Shop").at("PULL_ENDPOINT_STAGING"), pullEndpoint());
  EXPECT_NE(r.err.find("When should the workflow run?"), std::string::npos);
  EXPECT_NE(r.err.find("Replace image reference(s) with ghcr.io/acme/shop:latest? [Y/n] "), std::string::npos);
  EXPECT_NE(r.out.find("  2. Create a new release on GitHub to trigger the workflow\n"), std::string::npos);

  // An existing workflow is kept unless the answer is y.
  fx.project().write(".github/workflows/release-staging.yml", "name: mine\n");
  // The compose file already names the registry image after the first run, so no rewrite is
  // offered and the second line answers the question about replacing the workflow.
  r = run({}, "2\nno\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Workflow file .github/workflows/release-staging.yml already exists. Replace it? [y/N] "),
            std::string::npos);
  EXPECT_EQ(fx.project().read(".github/workflows/release-staging.yml"), "name: mine\n");
  r = run({}, "2\ny\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // Only a difference from the marker is checked here; the generated content was covered after the
  // first run.
  EXPECT_NE(fx.project().read(".github/workflows/release-staging.yml"), "name: mine\n");
}

TEST_F(SetupCICD, SkipOnlyConfiguresAccess) {
  // Choice 3 skips the workflow. The run has no docker and still succeeds, so docker is demanded
  // only once the trigger choice shows that it is needed.
  auto r = run({}, "3\n", /*withDocker=*/false);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Setup complete!\n  Repository secrets and stack registry access configured.\n"
                       "  Workflow generation skipped. Use these credentials in your existing CI/CD pipeline.\n"),
            std::string::npos);
  EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), kCompose);
  EXPECT_FALSE(std::filesystem::exists(fx.project() / ".github"));
  // No value at all means the compose file was never uploaded, which is a stronger result than an
  // upload without a start.
  EXPECT_FALSE(stackData().composeUp.has_value());
  EXPECT_EQ(gh.secrets("Acme/Shop").at("PULL_ENDPOINT"), pullEndpoint());
  EXPECT_EQ(stackData().registries.size(), 1u);
}

// The cases share one fixture and their changes add up: the stack altered in the second case and
// the token altered in the third stay that way to the end. Mind this when adding or moving a case.
TEST_F(SetupCICD, Refusals) {
  // Without docker (not skipping).
  auto r = run({"--no-input"}, "", /*withDocker=*/false);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("docker — not found on PATH (install Docker and try again)"), std::string::npos);

  // A stack still being provisioned: nothing in the project changes.
  fx.fake.withState([](FakeState& s) { s.findStack(kCompany, kStack)->set("pull_token", ""); });
  r = run({"--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("stack has no pull token yet — it may still be provisioning; try again in a moment"),
            std::string::npos);
  // The rewrite must therefore wait until the pull token is known to exist, or a refused run would
  // leave a changed compose file behind.
  EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), kCompose);

  // A stored token GitHub no longer takes, without prompts.
  gh.addToken("gh-stored", "");
  r = run({"--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("GitHub authentication required; run setup-cicd interactively first"), std::string::npos);

  // Both spellings of the forge address.
  r = run({"--git-url", "https://a.example", "--forge-url", "https://b.example"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("none of the others can be"), std::string::npos);
}

// ---- a Forgejo origin ----

class SetupCICDForgejo : public SetupCICD {
 protected:
  void SetUp() override {
    // The base set-up must come first, as it creates the repository and the origin that set-url
    // changes.
    SetupCICD::SetUp();
    // The port is part of the server's identity and must survive in the web address, the image
    // name and the registry name alike.
    git({"remote", "set-url", "origin", "https://git.example.com:3000/acme/Shop.git"});
    fj.addToken("fj-token", "dev");
    fj.addRepository("acme/Shop");
    // The order of the labels matters: the runner menu test expects docker as choice 1 and linux
    // as choice 2.
    fj.addRunner(
        "acme/Shop",
        json::Object{
            {"id", 1}, {"name", "ci-1"}, {"status", "online"}, {"labels", json::Value::strings({"docker", "linux"})}});
  }

  CommandResult runForgejo(const std::vector<std::string>& args, const std::map<std::string, std::string>& vars,
                           const std::string& input = "") const {
    CommandSetup setup;
    setup.env = env();
    // The variables are applied after env(), so a test can also override what the fixture has set.
    for (const auto& [k, v] : vars) setup.env.set(k, v);
    setup.cwd = fx.project().path();
    setup.input = input;
    setup.clock = fx.clock;
    ServiceAddresses a = unreachableAddresses();
    // Here only the Forgejo API leads to a fake. The GitHub addresses stay unreachable, so a
    // Forgejo run that asked GitHub for something would fail.
    a.forgejoAPI = fj.baseURL();
    setup.addresses = a;
    std::vector<std::string> full{"stacks", "setup-cicd", "--provider", "forgejo"};
    full.insert(full.end(), args.begin(), args.end());
    return runCommand(full, setup);
  }

  // Scheme, host and port without a path, the exact key under which the config saves this server's
  // token.
  const std::string web = "https://git.example.com:3000";
  // The repository path is lower-cased as for GitHub, so acme/Shop becomes acme/shop.
  const std::string image = "git.example.com:3000/acme/shop";
  FakeForgejo fj;
};

TEST_F(SetupCICDForgejo, WithoutInputFromTheEnvironmentTokenThenTheSavedOne) {
  // Two kinds of untidy input at once: the repeated docker label must be dropped with the order
  // kept, giving docker, linux, and the spaces around the token must be trimmed before it is used
  // and saved.
  auto r = runForgejo({"--no-input", "--runner", "docker,linux,docker"}, {{"FORGEJO_TOKEN", " fj-token "}});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

  std::string workflow = fx.project().read(".forgejo/workflows/release.yml");
  parseYAML(workflow);
  EXPECT_NE(workflow.find("    runs-on: [\"docker\",\"linux\"]\n"), std::string::npos) << workflow;
  EXPECT_NE(workflow.find("      IMAGE: " + image + "\n"), std::string::npos);
  EXPECT_NE(workflow.find("docker login git.example.com:3000 -u \"$REGISTRY_USER\" --password-stdin"),
            std::string::npos);

  std::string compose = fx.project().read("docker-compose.talvo.yml");
  EXPECT_NE(compose.find("    image: " + image + ":latest\n"), std::string::npos);
  auto data = stackData();
  EXPECT_EQ(data.compose, compose);
  EXPECT_EQ(data.composeUp, std::optional<bool>(false));

  // Comparing the whole map also rules out extra secrets. The workflow logs in to the registry
  // itself, so the user and token are stored beside the pull endpoint.
  EXPECT_EQ(fj.secrets("acme/Shop"),
            (std::map<std::string, std::string>{
                {"PULL_ENDPOINT", pullEndpoint()}, {"REGISTRY_TOKEN", "fj-token"}, {"REGISTRY_USER", "dev"}}));
  ASSERT_EQ(data.registries.size(), 1u);
  EXPECT_EQ(
      data.registries[0],
      json::Value(json::Object{{"registry", "git.example.com:3000"}, {"username", "dev"}, {"password", "fj-token"}}));
  // The validated token is kept for this server only.
  EXPECT_EQ(fx.readConfig().ForgejoTokens, (std::map<std::string, std::string>{{web, "fj-token"}}));
  // The labels came from the flag: the runners were not asked for.
  EXPECT_TRUE(fj.requests("GET", "/api/v1/repos/acme/Shop/actions/runners").empty());

  EXPECT_NE(r.out.find("Forgejo repo: acme/Shop\n"), std::string::npos);
  EXPECT_NE(r.out.find("Image: " + image + ":latest\n"), std::string::npos);
  EXPECT_NE(r.out.find("Runner: docker, linux\n"), std::string::npos);
  EXPECT_NE(r.out.find("Wrote .forgejo/workflows/release.yml\n"), std::string::npos);
  EXPECT_NE(r.out.find("  Repository: " + web + "/acme/Shop\n"), std::string::npos);
  EXPECT_NE(r.out.find("configured\n  Enable Forgejo Actions and provide a runner matching the selected label"),
            std::string::npos);
  EXPECT_NE(r.out.find("git add docker-compose.talvo.yml .forgejo/workflows/release.yml\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(endsWith(r.out, "\n  Or trigger the workflow manually via Forgejo Actions → workflow_dispatch\n\n"));
  EXPECT_EQ((r.out + r.err).find("fj-token"), std::string::npos);

  // Again, without the variable: the saved token does it, the secrets are
  // replaced and the workflow is kept.
  fj.http().clearRequests();
  r = runForgejo({"--no-input", "--runner", "docker"}, {});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[skip] Keeping existing .forgejo/workflows/release.yml (--no-input)\n"), std::string::npos);
  // Shows that the saved token is really sent, and in the trimmed form, now that the variable is
  // gone.
  EXPECT_EQ(fj.requests("GET", "/api/v1/user").at(0).header("Authorization"), "token fj-token");
  EXPECT_EQ(fj.requests("PUT", "/api/v1/repos/acme/Shop/actions/secrets/PULL_ENDPOINT").size(), 1u);
  // Still three secrets: putting one under an existing name replaces it.
  EXPECT_EQ(fj.secrets("acme/Shop").size(), 3u);
  EXPECT_EQ(stackData().registries.size(), 1u);
}

TEST_F(SetupCICDForgejo, InteractivelyWithTheRunnerMenu) {
  fx.project().write(".talvostate",
                     R"({"service":"stack","active-target":"staging","targets":{"staging":{"company_id":7,)"
                     R"("stack_id":42,"stack_name":"shop"}}})");
  // Token, trigger 2 (release), runner labels 2 then 1 on one line, yes
  // to the compose rewrite.
  auto r = runForgejo({}, {}, "fj-token\n2\n2 1\n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Create a token at " + web + "/user/settings/applications with read:user"), std::string::npos);
  EXPECT_NE(r.err.find("Forgejo token: "), std::string::npos);
  // Both labels come from the one registered runner, and the manual entry takes the number after
  // the last label. Prompts go to the error stream, results to standard output.
  EXPECT_NE(r.err.find("Which runner labels should the deployment workflow require?\n"
                       "  [1] docker — ci-1 (online)\n"
                       "  [2] linux — ci-1 (online)\n"
                       "  [3] Enter labels manually\n"
                       "Select one or more numbers, in order (for example 1,3): "),
            std::string::npos)
      << r.err;
  // The answer "2 1" gives linux, docker: the labels keep the order they were chosen in, not that
  // of the menu. Spaces separate numbers as well as the commas the prompt suggests.
  EXPECT_NE(r.out.find("Runner: linux, docker\n"), std::string::npos);
  EXPECT_NE(r.out.find("  2. Create a new release on Forgejo to trigger the workflow\n"), std::string::npos);

  std::string workflow = fx.project().read(".forgejo/workflows/release-staging.yml");
  parseYAML(workflow);
  EXPECT_NE(workflow.find("    runs-on: [\"linux\",\"docker\"]\n"), std::string::npos);
  EXPECT_NE(workflow.find("  release:\n    types: [published]\n"), std::string::npos);
  EXPECT_NE(workflow.find("PULL_ENDPOINT: ${{ secrets.PULL_ENDPOINT_STAGING }}"), std::string::npos);
  EXPECT_EQ(fj.secrets("acme/Shop").at("PULL_ENDPOINT_STAGING"), pullEndpoint());
  // A token typed at the prompt is saved under the same key as one taken from the environment.
  EXPECT_EQ(fx.readConfig().ForgejoTokens, (std::map<std::string, std::string>{{web, "fj-token"}}));
  EXPECT_EQ((r.out + r.err).find("fj-token"), std::string::npos);
}

// A table of runs that must each fail with a certain message. They share one project and one
// forge, so the state is checked once, after the last of them.
TEST_F(SetupCICDForgejo, RefusalsLeaveTheProjectAndTheForgeUntouched) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> vars;
    std::string input;
    // Matched as a part of the error output, not as the whole of it.
    std::string error;
  } cases[] = {
      // First, while no token is saved (a validated one is kept below).
      {{"--no-input", "--runner", "docker"},
       {},
       "",
       "no saved Forgejo token for " + web + "; set FORGEJO_TOKEN or run setup-cicd interactively once"},
      {{"--no-input"},
       {{"FORGEJO_TOKEN", "fj-token"}},
       "",
       "Forgejo requires --runner <label[,label...]> with --no-input; see " + web +
           "/acme/Shop/settings/actions/runners"},
      {{"--no-input", "--runner", "docker", "--image", "reg.example.com/a/b"},
       {{"FORGEJO_TOKEN", "fj-token"}},
       "",
       "--image is currently supported for Bitbucket only"},
      {{"--no-input", "--runner", "docker,,linux"},
       {{"FORGEJO_TOKEN", "fj-token"}},
       "",
       "runner label must be nonempty and contain no control characters or workflow expressions"},
      {{"--no-input", "--runner", "docker"},
       {{"FORGEJO_TOKEN", "fj-wrong"}},
       "",
       "validate Forgejo token: Forgejo API GET /user: HTTP 401"},
      // The input ends at the runner menu.
      {{},
       {{"FORGEJO_TOKEN", "fj-token"}},
       "1\n",
       "standard input ended at \"Select one or more numbers, in order (for example 1,3):\"; pass --runner to "
       "answer it"},
  };
  for (const auto& c : cases) {
    // Names the failing case by its expected error, since every case fails on the same lines.
    SCOPED_TRACE(c.error);
    auto r = runForgejo(c.args, c.vars, c.input);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // A rejected token must not be echoed in the message about its rejection.
    EXPECT_EQ((r.out + r.err).find("fj-wrong"), std::string::npos);
  }
  // One check covers all cases, because a file left by any of them would still be there. The last
  // case matters most: it gets past the token and the trigger before its input ends.
  EXPECT_FALSE(std::filesystem::exists(fx.project() / ".forgejo"));
  EXPECT_EQ(fx.project().read("docker-compose.talvo.yml"), kCompose);
  EXPECT_TRUE(fj.secrets("acme/Shop").empty());
  EXPECT_TRUE(stackData().registries.empty());
}

// Uses a bare CommandFixture, as the other fixture's set-up supplies the very things that must be
// missing here.
TEST(SetupCICDPrerequisites, ListsEverythingMissing) {
  CommandFixture fx("");
  TempDir empty;
  CommandSetup setup;
  setup.env = fx.env();
  // The directory holds nothing, so no tool can be found through PATH.
  setup.env.set("PATH", empty.path().string());
  setup.cwd = fx.project().path();
  setup.clock = fx.clock;
  auto r = runCommand({"stacks", "setup-cicd", "--no-input"}, setup);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("The following prerequisites are missing:\n\n"), std::string::npos);
  // This line and the next come from a single run, so the command has to gather all missing items
  // before it gives up, not stop at the first.
  EXPECT_NE(r.err.find("git  — not found on PATH (install git and try again)\n"), std::string::npos);
  EXPECT_NE(r.err.find("talvo login  — "), std::string::npos);
  EXPECT_NE(r.err.find("prerequisites not satisfied"), std::string::npos);
  // The prerequisites are local checks, and they must fail before anything is sent to the
  // platform.
  EXPECT_TRUE(fx.fake.requests().empty());
}

}  // namespace
}  // namespace dz::testing
