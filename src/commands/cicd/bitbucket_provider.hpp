#pragma once
// Bitbucket Cloud: a scoped Atlassian API token taken from BITBUCKET_TOKEN
// or a prompt (never saved), images in Bitbucket Packages or an external
// registry, Atlassian-hosted or self-hosted Linux Docker runners,
// `bitbucket-pipelines.yml`, and the pull endpoint (plus an external
// registry's credentials) as secured repository variables.
#include <string>
#include <vector>

#include "commands/cicd/provider.hpp"

namespace dz::commands::cicd {

class BitbucketCICDProvider final : public CICDProvider {
 public:
  // An empty apiBaseURL means the context's Bitbucket API host + "/2.0".
  explicit BitbucketCICDProvider(CICDRepository repo, std::string apiBaseURL = "");

  CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const override;
  // Authenticate has read the repository and its variables already.
  void CheckAccess(const Context&, const CICDRepository&, const CICDCredentials&) const override {}
  std::string TokenAdvice(const CICDRepository& repo) const override;
  CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                 const SetupCICDOpts& opts) const override;
  std::string ManualTriggerHint() const override;
  std::string Name() const override { return "Bitbucket"; }
  std::string Notes() const override;
  std::string RenderWorkflow(const CICDWorkflow& wf) const override;
  CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& runner, bool noInput) const override;
  void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                  const std::string& pullEndpoint, const CICDRegistry& registry,
                  const std::string& target) const override;
  std::vector<CICDTrigger> Triggers() const override { return deploy::tagTriggers(); }
  void ValidateImages(const Context& ctx, const CICDPlan& plan, const CICDRegistry& registry,
                      const SetupCICDOpts& opts) const override;
  std::string WorkflowPath(const std::string&) const override { return "bitbucket-pipelines.yml"; }

 private:
  CICDRepository repo_;
  std::string apiBaseURL_;

  std::string apiBase(const Context& ctx) const;
};

}  // namespace dz::commands::cicd
