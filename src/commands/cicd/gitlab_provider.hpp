#pragma once
// GitLab, hosted or self-managed: an access token from GITLAB_TOKEN or a
// secret prompt (never saved), the project's own container registry
// unless --image names another, a Docker-in-Docker `.gitlab-ci.yml` and
// the pull endpoint (plus external registry credentials) as project CI/CD
// variables.
#include "commands/cicd/provider.hpp"

namespace dz::commands::cicd {

class GitLabCICDProvider final : public CICDProvider {
 public:
  explicit GitLabCICDProvider(CICDRepository repo) : repo_(std::move(repo)) {}

  CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const override;
  // Authenticate has read the project already.
  void CheckAccess(const Context&, const CICDRepository&, const CICDCredentials&) const override {}
  std::string TokenAdvice(const CICDRepository& repo) const override;
  CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                 const SetupCICDOpts& opts) const override;
  std::string ManualTriggerHint() const override;
  std::string Name() const override { return "GitLab"; }
  std::string Notes() const override;
  std::string RenderWorkflow(const CICDWorkflow& wf) const override;
  CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& runner, bool noInput) const override;
  void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                  const std::string& pullEndpoint, const CICDRegistry& registry,
                  const std::string& target) const override;
  std::vector<CICDTrigger> Triggers() const override { return deploy::tagTriggers(); }
  void ValidateImages(const Context&, const CICDPlan&, const CICDRegistry&, const SetupCICDOpts&) const override {}
  std::string WorkflowPath(const std::string&) const override { return ".gitlab-ci.yml"; }

 private:
  CICDRepository repo_;
};

// Where the API of the repository's GitLab lives: the configured address
// of the hosted service, or the self-managed instance's own web base.
std::string gitlabAPIBase(const Context& ctx, const CICDRepository& repo);

}  // namespace dz::commands::cicd
