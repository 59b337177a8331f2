#pragma once
// Forges read pipeline files at the root of the repository and run them
// there; a project may sit in a subdirectory of it.
#include <string>
#include <string_view>

#include "deploy/pipeline/records.hpp"

namespace dz::deploy {

// The plan with every build context and Dockerfile seen from the
// repository root, for a project at `projectPrefix` ("" or "app/").
CICDPlan planFromRepositoryRoot(const CICDPlan& plan, std::string_view projectPrefix);

// A path relative to the repository root as seen from the project
// directory at `projectPrefix` (".github/x.yml" from "mono/app/" is
// "../../.github/x.yml").
std::string fromProjectDirectory(std::string_view rootRelative, std::string_view projectPrefix);

}  // namespace dz::deploy
