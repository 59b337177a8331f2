#pragma once
// The project files a pipeline needs: the build plan resolved, the compose
// file present, and its image lines moved from the local tags that
// `stacks push` uses to the registry image the pipeline pushes.
#include <string>

#include "base/context.hpp"
#include "commands/cicd/provider.hpp"
#include "commands/common/plan_prompts.hpp"
#include "state/state.hpp"

namespace dz::commands::cicd {

struct PreparedProject {
  deploy::buildPlan plan;
  bool targetChanged = false;
};

PreparedProject prepareSetupCICDProjectFiles(const Context& ctx, state::State& target, const std::string& registryImage,
                                             const SetupCICDOpts& opts);

// Single image: "image: app[:tag]" lines become the registry image with
// ":latest" (asking first unless noInput). True when the file changed.
bool replaceLocalhostImage(const Context& ctx, const std::string& registryImage, bool noInput);

// Single image, after the placeholder rewrite: unless an image line names
// the registry image (as latest), the one service with a build directive
// is pointed at it (asking first unless noInput); with none or several,
// throws before anything is written.
void pointAppServiceAtPipelineImage(const Context& ctx, const std::string& registryImage, bool noInput);

// Multi image: each planned image's local tag becomes its registry
// reference. Fails when an image is referenced neither way.
bool replaceMultiImageReferences(const Context& ctx, const deploy::buildPlan& plan, const std::string& registryImage,
                                 bool noInput);

// The image's tag up to its first ":".
std::string setupCICDLocalImageBase(const deploy::plannedImage& image);

void printSetupCICDProjectSummary(const Context& ctx, const deploy::buildPlan& plan);

// The plan as the pipeline renderer sees it.
CICDPlan cicdPlanOf(const deploy::buildPlan& plan);

}  // namespace dz::commands::cicd
