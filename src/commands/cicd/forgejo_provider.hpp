#pragma once
// Self-hosted Forgejo: a personal access token kept per server in the user
// configuration (FORGEJO_TOKEN overrides it), the server's own container
// registry, a Forgejo Actions workflow under `.forgejo/workflows/` that
// runs on labels of a self-hosted runner, and the pull endpoint plus the
// registry login as repository Actions secrets.
#include <string>
#include <string_view>
#include <vector>

#include "commands/cicd/provider.hpp"
#include "deploy/pipeline/workflow.hpp"
#include "forge/forgejo.hpp"

namespace dz::commands::cicd {

class ForgejoCICDProvider final : public CICDProvider {
 public:
  // The server's web base URL (a port and a sub-path allowed).
  explicit ForgejoCICDProvider(std::string baseURL);

  CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const override;
  // Forgejo tells secret access only by storing one.
  void CheckAccess(const Context&, const CICDRepository&, const CICDCredentials&) const override {}
  std::string TokenAdvice(const CICDRepository& repo) const override;
  CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                 const SetupCICDOpts& opts) const override;
  std::string ManualTriggerHint() const override;
  std::string Name() const override { return "Forgejo"; }
  std::string Notes() const override;
  std::string RenderWorkflow(const CICDWorkflow& wf) const override;
  CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& runner, bool noInput) const override;
  void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                  const std::string& pullEndpoint, const CICDRegistry& registry,
                  const std::string& target) const override;
  std::vector<CICDTrigger> Triggers() const override { return deploy::actionsTriggers(); }
  void ValidateImages(const Context&, const CICDPlan&, const CICDRegistry&, const SetupCICDOpts&) const override {}
  std::string WorkflowPath(const std::string& target) const override;

  // The registry: the host field (host and port) of the base URL.
  std::string Registry() const;
  deploy::WorkflowSettings Workflow() const { return deploy::forgejoWorkflowSettings(Registry()); }

 private:
  std::string baseURL_;

  forge::ForgejoClient client(const Context& ctx, std::string token) const;
};

// The key under which a server's token is saved: the base URL without
// trailing "/", scheme and host in lower case and an https ":443" dropped.
std::string forgejoTokenKey(std::string_view baseURL);

// The interactive part of the runner choice: the numbered menu of
// `choices` (skipped when there are none) and manual entry. Selections
// must be carried together by one of `runners` unless there are no
// choices.
std::vector<std::string> askForgejoRunnerLabels(const Context& ctx, const std::vector<forge::ForgejoRunner>& runners,
                                                const std::vector<CICDRunnerChoice>& choices);

}  // namespace dz::commands::cicd
