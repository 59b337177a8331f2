// `stacks setup-cicd` for each of the four forges in a real git repository:
// a project in a subdirectory of its work tree, on a branch other than the
// deployment one, with a compose service that is only built, then with a
// pipeline file of the user's own that is kept and then replaced.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/atomic_file.hpp"
#include "base/strings.hpp"
#include "support/setup_cicd_project.hpp"
#include "support/tool_checks.hpp"

namespace dz::testing {
namespace {

// The docker build line of the pipeline file (one per image).
std::string buildLine(const std::string& pipeline) {
  size_t at = pipeline.find("docker build ");
  if (at == std::string::npos) return "";
  return pipeline.substr(at, pipeline.find('\n', at) - at);
}

class SetupCICDForges : public ::testing::TestWithParam<Forge> {};

TEST_P(SetupCICDForges, SubdirectoryProjectThenAPipelineFileOfTheUsersOwn) {
  SetupCICDProject p(GetParam(), "app", "master");
  const ForgeCase& f = p.forge();
  const std::string shownPipeline = "../" + f.pipelinePath;
  const auto rootPipeline = p.fx.project() / f.pipelinePath;

  // A compose file that names an image nobody pushes: refused before
  // anything is written or stored.
  p.write("docker-compose.talvo.yml", "services:\n  web:\n    image: shop:latest\n");
  p.commitAll();
  auto r = p.run({});
  ASSERT_EQ(r.exitCode, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("docker-compose.talvo.yml names no image the pipeline pushes (" + f.image + ":latest)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(p.stackData().compose, "");
  EXPECT_FALSE(std::filesystem::exists(rootPipeline));
  EXPECT_FALSE(std::filesystem::exists(p.projectDir() / f.pipelinePath));
  EXPECT_TRUE(p.stackData().registries.empty());

  // A service that is only built gets the pipeline's image.
  p.write("docker-compose.talvo.yml", "services:\n  web:\n    build: .\n    ports:\n      - \"80:8080\"\n");
  p.commitAll();
  r = p.run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string compose = p.read("docker-compose.talvo.yml");
  EXPECT_NE(compose.find("    image: " + f.image + ":latest\n"), std::string::npos) << compose;
  EXPECT_EQ(p.stackData().compose, compose);

  // The pipeline file at the work tree's root, building the project's
  // directory; none inside the project.
  ASSERT_TRUE(std::filesystem::exists(rootPipeline)) << r.out;
  EXPECT_FALSE(std::filesystem::exists(p.projectDir() / f.pipelinePath));
  const std::string pipeline = p.fx.project().read(f.pipelinePath);
  parseYAML(pipeline);
  EXPECT_TRUE(endsWith(buildLine(pipeline), " app")) << buildLine(pipeline);
  EXPECT_NE(r.out.find("Wrote " + shownPipeline + "\n"), std::string::npos) << r.out;

  // The branch is named, and its absence said with the flag to pass.
  EXPECT_NE(r.out.find("Using default trigger: push to deployment branch main (--no-input)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Branch main does not exist in this repository (current branch: master); to deploy on pushes "
                       "to master, re-run with --branch master\n"),
            std::string::npos)
      << r.out;

  // The git add line lists what git status shows, as seen from here.
  EXPECT_NE(r.out.find("       git add docker-compose.talvo.yml " + shownPipeline + "\n"), std::string::npos) << r.out;
  p.commitAll();

  // A pipeline file of the user's own, kept: the summary does not
  // describe the file that was not written.
  p.fx.project().write(f.pipelinePath, "# mine\nunit:\n  script: [make test]\n");
  r = p.runInteractively({"--trigger", f.releaseWord}, "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Workflow file " + shownPipeline + " already exists. Replace it? [y/N] "), std::string::npos)
      << r.err;
  EXPECT_EQ(p.fx.project().read(f.pipelinePath), "# mine\nunit:\n  script: [make test]\n");
  EXPECT_NE(r.out.find("The existing " + shownPipeline + " was kept: it runs on the triggers it names.\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("  2. "), std::string::npos) << r.out;

  // Replaced: the user's file stays beside it, and the run says so.
  r = p.runInteractively({"--trigger", f.releaseWord}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(p.fx.project().read(f.pipelinePath), "# mine\nunit:\n  script: [make test]\n");
  EXPECT_EQ(p.fx.project().read(f.pipelinePath + ".bak"), "# mine\nunit:\n  script: [make test]\n");
  EXPECT_NE(r.out.find("Wrote " + shownPipeline + " (the replaced file is kept as " + shownPipeline + ".bak)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  2. "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(AllForges, SetupCICDForges, ::testing::ValuesIn(allForges()),
                         [](const ::testing::TestParamInfo<Forge>& i) { return forgeCase(i.param).name; });

// ---- GitHub: tokens, the stack's registry entry, advice ----

const char* kRegistries = "/api-n/7/stacks/42/registries";

TEST(SetupCICDGitHub, ARenewedSignInReachesTheStackRegistry) {
  SetupCICDProject p(Forge::GitHub);
  auto r = p.run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Stack registry ghcr.io added: the platform pulls as octo with your saved GitHub sign-in "
                       "token (scopes repo read:packages)\n"),
            std::string::npos)
      << r.out;

  // The saved token is revoked; a device sign-in makes a new one.
  p.gh.addToken("gh-stored", "");
  FakeGitHub::DeviceFlow flow;
  flow.accessToken = "gho_renewed";
  p.gh.setDeviceFlow(flow);
  r = p.runInteractively({"--trigger", "push"}, "n\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(p.fx.fake.requests("DELETE", std::string(kRegistries) + "/ghcr.io").size(), 1u);
  auto posts = p.fx.fake.requests("POST", kRegistries);
  ASSERT_EQ(posts.size(), 2u);
  const json::Value renewed(json::Object{{"registry", "ghcr.io"}, {"username", "octo"}, {"password", "gho_renewed"}});
  EXPECT_EQ(posts.back().json(), renewed);
  ASSERT_EQ(p.stackData().registries.size(), 1u);
  EXPECT_EQ(p.stackData().registries[0], renewed);
  EXPECT_NE(r.out.find("Stack registry ghcr.io updated with the current token: the platform pulls as octo with your "
                       "new GitHub sign-in token (scopes repo read:packages)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("gho_renewed"), std::string::npos);

  // The same token again: nothing to send.
  r = p.run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(p.fx.fake.requests("POST", kRegistries).size(), 2u);
  EXPECT_NE(r.out.find("Stack registry ghcr.io unchanged: "), std::string::npos);
  // Of what the stack was given, only a fingerprint is kept.
  const std::string saved = readFile(p.fx.configPath());
  EXPECT_NE(saved.find("stack_registry_tokens"), std::string::npos);
  EXPECT_EQ(saved.find("gho_renewed"), saved.rfind("gho_renewed"));  // the sign-in itself, once
}

TEST(SetupCICDGitHub, TheForgesTokenVariablesWithoutInput) {
  for (const char* var : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    SCOPED_TRACE(var);
    SetupCICDProject p(Forge::GitHub);
    auto cfg = p.fx.readConfig();
    cfg.GitHubToken.clear();
    config::Save(p.fx.env(), cfg);
    p.gh.addToken("ghp_env", "octo");
    auto r = p.run({"--trigger", "release"}, "", {{var, " ghp_env "}});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(p.fx.project().read(".github/workflows/release.yml").find("  release:\n    types: [published]\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("Trigger: On published release events (--trigger release)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(std::string("with the token from ") + var + " (it needs the read:packages scope)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(p.stackData().registries[0].find("password")->asString(), "ghp_env");
    EXPECT_EQ(p.fx.readConfig().GitHubToken, "");  // never saved
    EXPECT_TRUE(p.gh.requests("POST", "/login/device/code").empty());
  }
}

TEST(SetupCICDGitHub, ErrorsThatAdvise) {
  struct Case {
    std::string name;
    std::function<void(SetupCICDProject&)> arrange;
    std::vector<std::string> args;
    std::string error;
  };
  const std::string githubAdvice =
      "sign in with an account that has admin access to Acme/Shop, or make a token at "
      "https://github.com/settings/tokens with the repo read:packages scopes and pass it in GITHUB_TOKEN";
  const Case cases[] = {
      {"no repository",
       [](SetupCICDProject& p) { std::filesystem::remove_all(p.fx.project() / ".git"); },
       {},
       "not a git repository"},
      {"no origin",
       [](SetupCICDProject& p) {
         p.git({"remote", "remove", "origin"});
       },
       {},
       "no remote named origin: add one with git remote add origin <repository URL>"},
      {"secrets refused",
       [](SetupCICDProject& p) { p.gh.http().fail("GET", "/repos/Acme/Shop/actions/secrets/public-key", 403, "no"); },
       {},
       "GitHub refuses the token: it lacks a scope or admin access to Acme/Shop; " + githubAdvice +
           " (GitHub public-key returned 403: no)"},
      {"token from the variable rejected",
       [](SetupCICDProject&) {},
       {},
       "GitHub does not accept the token (it is wrong, expired or revoked); " + githubAdvice},
      {"a trigger GitHub has not",
       [](SetupCICDProject&) {},
       {"--trigger", "tag"},
       "--trigger tag is not a trigger of GitHub pipelines; use --trigger push, --trigger release, --trigger manual"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupCICDProject p(Forge::GitHub);
    p.commitAll();
    c.arrange(p);
    std::map<std::string, std::string> vars;
    if (c.name == "token from the variable rejected") vars["GITHUB_TOKEN"] = "ghp_revoked";
    auto r = p.run(c.args, "", vars);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    // Checked before anything changed on the platform or in the project.
    EXPECT_EQ(p.stackData().compose, "");
    EXPECT_EQ(p.read("docker-compose.talvo.yml"), "services:\n  web:\n    image: app:latest\n");
  }
}

TEST(SetupCICDGitLabAdvice, ARejectedTokenSaysWhereToMakeOne) {
  SetupCICDProject p(Forge::GitLab);
  auto r = p.run({}, "", {{"GITLAB_TOKEN", "glpat-old"}});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("GitLab does not accept the token (it is wrong, expired or revoked); make a token at "
                       "https://gitlab.com/-/user_settings/personal_access_tokens with the api and read_registry "
                       "scopes and Maintainer access to acme/shop, and pass it in GITLAB_TOKEN (GitLab API GET /user: "
                       "HTTP 401)"),
            std::string::npos)
      << r.err;
}

TEST(SetupCICDGitLabTargets, ASecondTargetDoesNotSilentlyReplaceTheFirstsJob) {
  SetupCICDProject p(Forge::GitLab);
  ASSERT_EQ(p.run({}).exitCode, 0);
  const std::string first = p.read(".gitlab-ci.yml");
  p.write(".talvostate", R"({"service":"stack","active-target":"staging","targets":{"staging":{"company_id":7,)"
                         R"("stack_id":42,"stack_name":"shop"}}})");
  auto r = p.run({});
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(p.read(".gitlab-ci.yml"), first);
  EXPECT_NE(r.out.find(".gitlab-ci.yml and deploys another target (with PULL_ENDPOINT); add this target's job to it "
                       "by hand\n"),
            std::string::npos)
      << r.out;

  r = p.runInteractively({"--trigger", "push"}, "y\n");
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("Workflow file .gitlab-ci.yml already exists and deploys another target (with PULL_ENDPOINT). "
                       "Replace it? [y/N] "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(p.read(".gitlab-ci.yml.bak"), first);
  EXPECT_NE(p.read(".gitlab-ci.yml").find("PULL_ENDPOINT_STAGING"), std::string::npos);
  EXPECT_NE(r.out.find("Copy the other target's job from .gitlab-ci.yml.bak into .gitlab-ci.yml to deploy both\n"),
            std::string::npos);
}

}  // namespace
}  // namespace dz::testing
