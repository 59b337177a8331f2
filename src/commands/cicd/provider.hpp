#pragma once
// The forge-neutral side of `stacks setup-cicd`: the command's options and
// the interface every forge's provider implements. The records passed
// between the steps and the pipeline rendering live in deploy/pipeline.
#include <string>
#include <vector>

#include "base/context.hpp"
#include "config/config.hpp"
#include "deploy/pipeline/records.hpp"

namespace dz::commands::cicd {

using deploy::CICDCredentials;
using deploy::CICDImage;
using deploy::CICDPlan;
using deploy::CICDRegistry;
using deploy::CICDRepository;
using deploy::CICDRunner;
using deploy::CICDRunnerChoice;
using deploy::CICDTrigger;
using deploy::CICDWorkflow;
namespace hosts = deploy::hosts;

// The command's flags.
struct SetupCICDOpts {
  bool ForceRegistrySetup = false;
  bool NoInput = false;
  std::string Target;
  std::string Provider = "auto";
  std::string GitURL;
  std::string ForgeURL;  // deprecated alias of GitURL
  std::string Runner;
  std::string Image;
  std::string RegistryUser;
  std::string Branch = "main";
  std::string Trigger;  // push, release, tag or manual; empty: ask (--no-input: push)
  bool BitbucketPackagesReady = false;
};

class CICDProvider {
 public:
  virtual ~CICDProvider() = default;
  // Obtains and verifies a forge token; may save it in `cfg`'s file.
  virtual CICDCredentials Authenticate(const Context& ctx, config::Config& cfg, bool noInput) const = 0;
  // Before anything changes on the forge or the platform: that the token
  // may store the repository's secrets, where the forge can tell.
  virtual void CheckAccess(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds) const = 0;
  // Where to make a token for this forge and with which scopes, and how
  // to pass it (one clause, for error advice).
  virtual std::string TokenAdvice(const CICDRepository& repo) const = 0;
  virtual CICDRegistry ConfigureRegistry(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                         const SetupCICDOpts& opts) const = 0;
  virtual std::string ManualTriggerHint() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Notes() const = 0;
  virtual std::string RenderWorkflow(const CICDWorkflow& wf) const = 0;
  virtual CICDRunner SelectRunner(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                                  const std::string& runner, bool noInput) const = 0;
  virtual void SetSecrets(const Context& ctx, const CICDRepository& repo, const CICDCredentials& creds,
                          const std::string& pullEndpoint, const CICDRegistry& registry,
                          const std::string& target) const = 0;
  // Menu order; the first is the default and always "push".
  virtual std::vector<CICDTrigger> Triggers() const = 0;
  // May print and ask (Bitbucket's Packages confirmation), hence ctx.
  virtual void ValidateImages(const Context& ctx, const CICDPlan& plan, const CICDRegistry& registry,
                              const SetupCICDOpts& opts) const = 0;
  // Relative path of the pipeline file for the target.
  virtual std::string WorkflowPath(const std::string& target) const = 0;
};

}  // namespace dz::commands::cicd
