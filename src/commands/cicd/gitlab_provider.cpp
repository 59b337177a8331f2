#include "commands/cicd/gitlab_provider.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/strings.hpp"
#include "commands/cicd/workflow.hpp"
#include "forge/gitlab.hpp"
#include "term/prompt.hpp"

namespace dz::commands::cicd {

namespace {

std::string hostOf(std::string_view image) { return std::string(image.substr(0, image.find('/'))); }

std::string triggerRule(const CICDWorkflow& wf) {
  const std::string& id = wf.Trigger.ID;
  if (id.empty() || id == "push")
    return "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_BRANCH == " +
           yamlString(wf.Branch.empty() ? "main" : wf.Branch);
  if (id == "tags") return "$CI_PIPELINE_SOURCE == \"push\" && $CI_COMMIT_TAG";
  throw Error(fmt::format("unsupported GitLab trigger {}", quote(id)));
}

// The job's shell script. Only checked image names, the quoted registry
// host and fixed text appear in it; the pull endpoint and credentials
// come from project variables at run time.
std::string jobScript(const CICDWorkflow& wf, const std::string& registryHost) {
  const bool native = wf.Registry.Native;
  std::string s;
  s += "set -eu\n";
  s += "apk add --no-cache curl jq\n";
  // ":-" so that, under "set -u", a missing variable reaches the check
  // below and its message instead of the shell's own.
  s += "export PULL_ENDPOINT=\"${" + cicdPullEndpointSecret(wf.Target) + ":-}\"\n";
  s += ": \"${PULL_ENDPOINT:?PULL_ENDPOINT is required}\"\n";
  s += "TAG_NAME=\"${VERSION:-${CI_COMMIT_TAG:-$CI_COMMIT_SHORT_SHA}}\"\n";
  s += "case \"$TAG_NAME\" in\n"
       "  ''|[!a-zA-Z0-9_]*|*[!a-zA-Z0-9_.-]*)\n"
       "    echo \"Invalid image tag\"\n"
       "    exit 1\n"
       "    ;;\n"
       "esac\n"
       "if [ \"${#TAG_NAME}\" -gt 128 ]; then\n"
       "  echo \"Invalid image tag\"\n"
       "  exit 1\n"
       "fi\n";
  s += "docker info\n";
  s += fmt::format("printf '%s' \"${}\" | docker login {} -u \"${}\" --password-stdin\n",
                   native ? "CI_REGISTRY_PASSWORD" : "REGISTRY_TOKEN", workflowShellQuote(registryHost),
                   native ? "CI_REGISTRY_USER" : "REGISTRY_USER");
  // The tag is checked above; quoting it anyway keeps the script clean
  // for shell linters.
  for (const auto& cmd : cicdBuildCommands(wf.Plan, wf.Image, "\"$TAG_NAME\"")) s += cmd + "\n";
  s += "(\n" + workflowStartScript() + "\n)\n";
  s += workflowWaitScript();
  return s;
}

}  // namespace

std::string gitlabAPIBase(const Context& ctx, const CICDRepository& repo) {
  std::string_view rest = repo.BaseURL;
  if (startsWith(rest, "https://")) rest.remove_prefix(8);
  std::string_view host = rest.substr(0, rest.find('/'));
  if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
  return toLower(host) == hosts::kGitLab ? ctx.addresses.gitlabAPI : repo.BaseURL;
}

CICDRunner gitlabRunner(std::string_view text) {
  if (trimSpace(text).empty() || text == "cloud") return {{}, true};
  CICDRunner r;
  for (const auto& part : split(text, ',')) {
    std::string tag = trimSpace(part);
    validateCICDRunnerLabel(tag);
    if (std::find(r.Labels.begin(), r.Labels.end(), tag) == r.Labels.end()) r.Labels.push_back(tag);
  }
  return r;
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
  return {user, token};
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
  if (native && token.empty()) {
    // The project registry takes the same access token; its owner is the
    // user name unless another one was given.
    token = creds.Token;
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
  return {image, hostOf(image), user, token, native};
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

std::string GitLabCICDProvider::RenderWorkflow(const CICDWorkflow& wf) const {
  validateCICDImage(wf.Image);
  const std::string host = hostOf(wf.Image);
  if (!wf.Registry.Host.empty() && wf.Registry.Host != host) throw Error("registry hostname does not match image");
  const std::string rule = triggerRule(wf);

  std::string out;
  out += "# Needs a privileged Linux runner: the images are built with Docker-in-Docker.\n";
  out += "talvo-deploy:\n";
  out += "  image: docker:28-cli\n";
  out += "  services:\n    - name: docker:28-dind\n      alias: docker\n";
  out +=
      "  variables:\n"
      "    DOCKER_HOST: tcp://docker:2376\n"
      "    DOCKER_TLS_CERTDIR: /certs\n"
      "    DOCKER_TLS_VERIFY: \"1\"\n"
      "    DOCKER_CERT_PATH: /certs/client\n";
  out += "  timeout: 1h\n";
  if (!wf.Runner.Labels.empty()) {
    std::vector<std::string> tags;
    for (const auto& t : wf.Runner.Labels) {
      validateCICDRunnerLabel(t);
      tags.push_back(yamlString(t));
    }
    out += "  tags: [" + join(tags, ", ") + "]\n";
  }
  out += "  rules:\n";
  out += "    - if: " + yamlString("$CI_PIPELINE_SOURCE == \"web\"") + "\n";
  out += "    - if: " + yamlString(rule) + "\n";
  out += "  script:\n    - |\n" + indentCICDScript(jobScript(wf, host), 8) + "\n";
  return out;
}

}  // namespace dz::commands::cicd
