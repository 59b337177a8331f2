#pragma once
// Which deployment targets a pipeline file deploys, told by the pull
// endpoint variables it reads.
#include <set>
#include <string>
#include <string_view>

namespace dz::deploy {

// The pull endpoint secret names the file uses for its target: the
// target-specific ones (PULL_ENDPOINT_STAGING) when there are any, else
// PULL_ENDPOINT when it appears, else none (a pipeline of its own).
std::set<std::string> pipelinePullEndpointSecrets(std::string_view text);

}  // namespace dz::deploy
