#pragma once
// Bitbucket's `bitbucket-pipelines.yml`: one step, run on a push to the
// branch or on tags and as a custom pipeline, that builds and pushes the
// images and asks the platform to pull and restart the stack.
#include <string>
#include <vector>

#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// Throws for an image outside the registry host, an unknown trigger or
// bad runner labels.
std::string renderBitbucketPipeline(const CICDWorkflow& wf);

// Self-hosted runner labels: trimmed, checked, without repeats, with
// self.hosted and linux added, in byte order.
std::vector<std::string> bitbucketRunnerLabels(const std::vector<std::string>& labels);

}  // namespace dz::deploy
