// `pages unlink`: forgetting a target, or all of them, in this directory.
#include "commands/common/targets.hpp"
#include "commands/pages/pages.hpp"

namespace dz::commands::pages {

std::unique_ptr<cli::Command> NewPageUnlinkCmd() { return newUnlinkCmd("page"); }

}  // namespace dz::commands::pages
