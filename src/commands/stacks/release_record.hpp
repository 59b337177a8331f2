#pragma once
// Recording a release on the stack machine at the end of a deployment
// (push, rollback), reported as one status line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "deploy/release.hpp"
#include "sshx/client.hpp"

namespace dz::commands::stacks {

// Records the images `names` (as the stack machine has them now) and the
// compose file sent as a new release, keeping the images of the newest
// `keep` releases. Prints "[ok] Release N recorded ..." or, when it fails,
// a warning on standard error: the deployment itself has succeeded.
std::optional<deploy::Release> recordRelease(const Context& ctx, sshx::Client& conn,
                                             const std::vector<std::string>& names, const std::string& compose,
                                             int64_t rollbackOf, int keep);

}  // namespace dz::commands::stacks
