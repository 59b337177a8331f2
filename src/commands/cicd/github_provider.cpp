#include "commands/cicd/github_provider.hpp"

#include "base/strings.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "forge/github.hpp"

namespace dz::commands::cicd {

using deploy::cicdPullEndpointSecret;

CICDCredentials GitHubCICDProvider::Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const {
  auto login = forge::githubAuthenticate(ctx, cfg, noInput);
  return {login.username, login.token};
}

CICDRegistry GitHubCICDProvider::ConfigureRegistry(const Context&, const CICDRepository& repo,
                                                   const CICDCredentials& creds, const SetupCICDOpts& opts) const {
  if (!opts.Image.empty()) throw Error("--image is currently supported for Bitbucket only");
  const std::string host(forge::kGitHubRegistryHost);
  return {host + "/" + toLower(repo.Slug), host, creds.Username, creds.Token, false};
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
  auto slash = repo.Slug.find('/');
  const std::string owner = repo.Slug.substr(0, slash);
  const std::string name = slash == std::string::npos ? "" : repo.Slug.substr(slash + 1);
  forge::GitHubClient gh(ctx, creds.Token);
  auto key = gh.GetRepoPublicKey(owner, name);
  std::string sealed = forge::encryptGitHubSecret(key.Key, pullEndpoint);
  gh.SetRepoSecret(owner, name, cicdPullEndpointSecret(target), sealed, key.KeyID);
}

std::string GitHubCICDProvider::WorkflowPath(const std::string& target) const {
  return deploy::actionsWorkflowPath(".github/workflows", target);
}

}  // namespace dz::commands::cicd
