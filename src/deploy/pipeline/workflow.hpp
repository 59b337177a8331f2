#pragma once
// The GitHub Actions / Forgejo Actions workflow that builds the images,
// pushes them to the registry and asks the platform to pull and restart
// the stack; also the build commands that other pipeline formats reuse.
//
// Values from the project (image names, paths, branch, labels) are either
// checked to be inert or quoted, so they can never change the meaning of
// the YAML file or of a shell command in it.
#include <string>
#include <string_view>
#include <vector>

#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// What differs between GitHub and Forgejo inside the template.
struct WorkflowSettings {
  std::string Registry;     // host given to docker login
  std::string Checkout;     // the checkout action
  std::string Permissions;  // lines after the job's defaults block
  std::string Token;        // login step's REGISTRY_TOKEN
  std::string User;         // login step's REGISTRY_USER
};

WorkflowSettings githubWorkflowSettings();
// `registryHost` is the host field (host and port) of the Forgejo server.
WorkflowSettings forgejoWorkflowSettings(const std::string& registryHost);

// The template's input.
struct WorkflowData {
  std::string Image;
  std::string WorkflowName;  // YAML form; empty: the plain default name
  std::string PullEndpoint;
  std::string TriggerBlock;
  std::string BuildSteps;
  std::string Runner;  // optional single label
  std::vector<std::string> RunnerLabels;
  WorkflowSettings Settings;
};

std::string renderActionsWorkflow(const CICDWorkflow& wf, const WorkflowSettings& settings);
std::string renderWorkflow(WorkflowData data);

std::string workflowBuildPushSteps(const CICDPlan* plan, const std::string& image);
std::string singleWorkflowBuildPushSteps(const CICDImage& image);
// Four commands per image: build, tag latest, push tag, push latest.
std::vector<std::string> cicdBuildCommands(const CICDPlan* plan, const std::string& image, const std::string& tagExpr);
std::string workflowDockerBuildCommand(const std::string& ref, const std::string& context,
                                       const std::string& dockerfile);
std::string workflowShellQuote(std::string_view s);

// The two scripts that talk to the stack's pull endpoint.
std::string workflowStartScript();
std::string workflowWaitScript();

// "<dir>/release.yml" for the default target, else
// "<dir>/release-<suffix>.yml".
std::string actionsWorkflowPath(const std::string& dir, const std::string& target);

}  // namespace dz::deploy
