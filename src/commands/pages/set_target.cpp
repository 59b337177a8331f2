// `pages set-target <name>`: the active deployment target.
#include "commands/common/targets.hpp"
#include "commands/pages/pages.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPageSetTargetCmd() { return newSetTargetCmd("page"); }

}  // namespace dz::commands::pages
