#include "commands/cicd/github_provider.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "forge/github.hpp"

namespace dz::commands::cicd {

using deploy::cicdPullEndpointSecret;

namespace {

struct OwnerAndName {
  std::string owner, name;
};

OwnerAndName splitSlug(const std::string& slug) {
  auto slash = slug.find('/');
  return {slug.substr(0, slash), slash == std::string::npos ? "" : slug.substr(slash + 1)};
}

}  // namespace

CICDCredentials GitHubCICDProvider::Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const {
  // The variables GitHub's own tools read; used for this run only.
  for (const char* var : {"GITHUB_TOKEN", "GH_TOKEN"}) {
    std::string token = trimSpace(ctx.env.get(var));
    if (token.empty()) continue;
    std::string login =
        withContext(fmt::format("check {}", var), [&] { return forge::GitHubClient(ctx, token).GetUser(); });
    return {login, token, var};
  }
  const std::string saved = cfg.GitHubToken;
  auto login = forge::githubAuthenticate(ctx, cfg, noInput);
  const bool reused = !saved.empty() && login.token == saved;
  return {login.username, login.token, reused ? "your saved GitHub sign-in" : "your new GitHub sign-in"};
}

void GitHubCICDProvider::CheckAccess(const Context& ctx, const CICDRepository& repo,
                                     const CICDCredentials& creds) const {
  // The Actions public key is readable only with the access that storing
  // secrets needs.
  auto [owner, name] = splitSlug(repo.Slug);
  forge::GitHubClient(ctx, creds.Token).GetRepoPublicKey(owner, name);
}

std::string GitHubCICDProvider::TokenAdvice(const CICDRepository& repo) const {
  return fmt::format(
      "sign in with an account that has admin access to {}, or make a token at https://{}/settings/tokens with the "
      "{} scopes and pass it in GITHUB_TOKEN",
      forge::shownText(repo.Slug), hosts::kGitHubWeb, forge::kGitHubScopes);
}

CICDRegistry GitHubCICDProvider::ConfigureRegistry(const Context&, const CICDRepository& repo,
                                                   const CICDCredentials& creds, const SetupCICDOpts& opts) const {
  if (!opts.Image.empty()) throw Error("--image is currently supported for Bitbucket only");
  const std::string host(forge::kGitHubRegistryHost);
  CICDRegistry r{host + "/" + toLower(repo.Slug), host, creds.Username, creds.Token, false, ""};
  r.TokenNote = creds.Source == "GITHUB_TOKEN" || creds.Source == "GH_TOKEN"
                    ? fmt::format("the token from {} (it needs the read:packages scope)", creds.Source)
                    : fmt::format("{} token (scopes {})", creds.Source, forge::kGitHubScopes);
  return r;
}

std::string GitHubCICDProvider::ManualTriggerHint() const {
  return "Or trigger the workflow manually via " + Name() + " Actions → workflow_dispatch";
}

std::string GitHubCICDProvider::RenderWorkflow(const CICDWorkflow& wf) const {
  return deploy::renderActionsWorkflow(wf, deploy::githubWorkflowSettings());
}

CICDRunner GitHubCICDProvider::SelectRunner(const Context&, const CICDRepository&, const CICDCredentials&,
                                            const std::string& runner, bool) const {
  if (runner.empty()) return {{"ubuntu-latest"}, false};
  deploy::validateCICDRunnerLabel(runner);
  return {{runner}, false};
}

void GitHubCICDProvider::SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                    const std::string& pullEndpoint, const CICDRegistry&,
                                    const std::string& target) const {
  auto [owner, name] = splitSlug(repo.Slug);
  forge::GitHubClient gh(ctx, creds.Token);
  auto key = gh.GetRepoPublicKey(owner, name);
  std::string sealed = forge::encryptGitHubSecret(key.Key, pullEndpoint);
  gh.SetRepoSecret(owner, name, cicdPullEndpointSecret(target), sealed, key.KeyID);
}

std::string GitHubCICDProvider::WorkflowPath(const std::string& target) const {
  return deploy::actionsWorkflowPath(".github/workflows", target);
}

}  // namespace dz::commands::cicd
