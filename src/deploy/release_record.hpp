#pragma once
// Recording a release on the stack machine at the end of a deployment
// (push, rollback), told to the deployment's reporter.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "deploy/release.hpp"
#include "deploy/sequence.hpp"
#include "sshx/client.hpp"

namespace dz::deploy {

// Records the images `names` (as the stack machine has them now) and the
// compose file sent as a new release in `stackDir`, keeping the images of
// the newest `keep` releases. A rollback passes the release it brought
// back, whose commit the new record names. Reports "Release N recorded ..." as done or,
// when it fails, a warning: the deployment itself has succeeded.
std::optional<Release> recordRelease(const Context& ctx, sshx::Client& conn, const std::string& stackDir,
                                     const std::vector<std::string>& names, const std::string& compose,
                                     const Release* broughtBack, int keep, DeployReporter& reporter);

}  // namespace dz::deploy
