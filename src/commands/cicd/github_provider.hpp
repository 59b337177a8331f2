#pragma once
// GitHub's public service: device-flow sign-in kept in the configuration,
// GitHub's container registry, an Actions workflow and the pull endpoint
// as an encrypted repository secret.
#include "commands/cicd/provider.hpp"

namespace dz::commands::cicd {

class GitHubCICDProvider final : public CICDProvider {
 public:
  // GITHUB_TOKEN or GH_TOKEN (never saved), else the saved sign-in, else
  // the device flow.
  CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const override;
  void CheckAccess(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds) const override;
  std::string TokenAdvice(const CICDRepository& repo) const override;
  CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                 const SetupCICDOpts& opts) const override;
  std::string ManualTriggerHint() const override;
  std::string Name() const override { return "GitHub"; }
  std::string Notes() const override { return ""; }
  std::string RenderWorkflow(const CICDWorkflow& wf) const override;
  CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& runner, bool noInput) const override;
  void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                  const std::string& pullEndpoint, const CICDRegistry& registry,
                  const std::string& target) const override;
  std::vector<CICDTrigger> Triggers() const override { return deploy::actionsTriggers(); }
  void ValidateImages(const Context&, const CICDPlan&, const CICDRegistry&, const SetupCICDOpts&) const override {}
  std::string WorkflowPath(const std::string& target) const override;
};

}  // namespace dz::commands::cicd
