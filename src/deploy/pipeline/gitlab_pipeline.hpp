#pragma once
// GitLab's `.gitlab-ci.yml`: one Docker-in-Docker job that builds and
// pushes the images and asks the platform to pull and restart the stack.
#include <string>
#include <string_view>

#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// Throws for an image outside the registry host, an unknown trigger or a
// bad runner tag.
std::string renderGitLabPipeline(const CICDWorkflow& wf);

// The runner for a --runner text or prompt answer: empty or "cloud" is an
// untagged runner, anything else comma-separated tags (checked, trimmed,
// repeats dropped, order kept).
CICDRunner gitlabRunner(std::string_view text);

}  // namespace dz::deploy
