#include "commands/cicd/gitlab_provider.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "deploy/pipeline/gitlab_pipeline.hpp"
#include "deploy/pipeline/records.hpp"
#include "deploy/pipeline/secret_names.hpp"
#include "deploy/pipeline/validate.hpp"
#include "forge/github.hpp"
#include "forge/gitlab.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

using deploy::cicdPullEndpointSecret;
using deploy::gitlabRunner;
using deploy::registryHostOf;
using deploy::validateCICDImage;

std::string gitlabAPIBase(const Context& ctx, const CICDRepository& repo) {
  std::string_view rest = repo.BaseURL;
  if (startsWith(rest, "https://")) rest.remove_prefix(8);
  std::string_view host = rest.substr(0, rest.find('/'));
  if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
  return toLower(host) == hosts::kGitLab ? ctx.addresses.gitlabAPI : repo.BaseURL;
}

CICDCredentials GitLabCICDProvider::Authenticate(const Context& ctx, config::Config&, bool noInput) const {
  std::string token = trimSpace(ctx.env.get("GITLAB_TOKEN"));
  if (token.empty() && !noInput) {
    *ctx.out << "Create a GitLab access token with api and read_registry scopes and Maintainer access to the "
                "project. Tokens are not saved locally.\n";
    ctx.out->flush();
    token = trimSpace(term::ReadSecret(ctx, "GitLab access token: "));
  }
  if (token.empty()) throw Error("set GITLAB_TOKEN or run setup-cicd interactively");
  forge::GitLabClient client(gitlabAPIBase(ctx, repo_), token);
  std::string user = client.GetUser();
  client.GetProject(repo_.Slug);
  return {user, token, "GITLAB_TOKEN"};
}

std::string GitLabCICDProvider::TokenAdvice(const CICDRepository& repo) const {
  return fmt::format(
      "make a token at {}/-/user_settings/personal_access_tokens with the api and read_registry scopes and "
      "Maintainer access to {}, and pass it in GITLAB_TOKEN",
      forge::shownText(repo.BaseURL), forge::shownText(repo.Slug));
}

CICDRegistry GitLabCICDProvider::ConfigureRegistry(const Context& ctx, const CICDRepository& repo,
                                                   const CICDCredentials& creds, const SetupCICDOpts& opts) const {
  std::string prefix = forge::GitLabClient(gitlabAPIBase(ctx, repo), creds.Token).GetProject(repo.Slug);
  while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
  prefix = toLower(prefix);

  std::string image = opts.Image;
  if (image.empty()) {
    if (prefix.empty()) throw Error("enable the GitLab project container registry or provide an external --image");
    image = prefix + "/app";
  }
  validateCICDImage(image);
  if (!prefix.empty() && image == prefix)
    throw Error(
        fmt::format("GitLab --image must include an image name below the project path (for example "
                    "{}/app) to support multi-image builds",
                    prefix));
  const bool native = !prefix.empty() && startsWith(image, prefix + "/");

  std::string user = trimSpace(opts.RegistryUser);
  if (user.empty()) user = trimSpace(ctx.env.get("REGISTRY_USER"));
  std::string token = trimSpace(ctx.env.get("REGISTRY_TOKEN"));
  std::string note = "REGISTRY_TOKEN";
  if (native && token.empty()) {
    // The project registry takes the same access token; its owner is the
    // user name unless another one was given.
    token = creds.Token;
    note = "your GitLab access token (scopes api read_registry)";
    if (user.empty()) user = creds.Username;
  }
  if (user.empty() && !opts.NoInput) {
    term::Promptf(ctx, "Registry username: ");
    user = term::ReadLine(ctx);
  }
  if (token.empty() && !opts.NoInput) token = term::ReadSecret(ctx, "Registry token/password: ");
  user = trimSpace(user);
  token = trimSpace(token);
  if (user.empty() || token.empty())
    throw Error(
        "provide --registry-user / REGISTRY_USER and REGISTRY_TOKEN (native registry pulls can reuse "
        "GITLAB_TOKEN)");
  return {image, registryHostOf(image), user, token, native, note};
}

std::string GitLabCICDProvider::ManualTriggerHint() const {
  return "Or select New pipeline in GitLab (optionally set VERSION; default: Git tag or commit SHA).";
}

std::string GitLabCICDProvider::Notes() const {
  return "Enable GitLab CI/CD and use an amd64 Linux Docker/Kubernetes runner with privileged Docker-in-Docker "
         "support and a shared /certs/client volume for TLS. Named targets share .gitlab-ci.yml; merge pipelines "
         "manually for multiple environments.";
}

CICDRunner GitLabCICDProvider::SelectRunner(const Context& ctx, const CICDRepository&, const CICDCredentials&,
                                            const std::string& runner, bool noInput) const {
  std::string text = runner;
  if (text.empty() && !noInput) {
    term::Promptf(ctx, "GitLab runner tags (comma-separated; Enter for an untagged runner): ");
    text = term::ReadLine(ctx);
  }
  return gitlabRunner(text);
}

void GitLabCICDProvider::SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                    const std::string& pullEndpoint, const CICDRegistry& registry,
                                    const std::string& target) const {
  forge::GitLabClient client(gitlabAPIBase(ctx, repo), creds.Token);
  client.SetVariable(repo.Slug, cicdPullEndpointSecret(target), pullEndpoint, true);
  if (registry.Native) return;  // the job logs in with GitLab's own job credentials
  client.SetVariable(repo.Slug, "REGISTRY_USER", registry.Username, false);
  client.SetVariable(repo.Slug, "REGISTRY_TOKEN", registry.Token, true);
}

std::string GitLabCICDProvider::RenderWorkflow(const CICDWorkflow& wf) const { return renderGitLabPipeline(wf); }

}  // namespace dz::commands::cicd
