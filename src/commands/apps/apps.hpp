#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::apps {
// `apps` (alias `app`) and everything under it.
std::unique_ptr<cli::Command> NewAppsCmd();
}  // namespace dz::commands::apps
