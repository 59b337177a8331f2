// `pages targets`: the deployment targets in .talvostate.
#include "commands/common/targets.hpp"
#include "commands/pages/pages.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPageTargetsCmd() { return newTargetsCmd("page"); }

}  // namespace dz::commands::pages
