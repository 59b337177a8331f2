#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::pages {
// `pages` (alias `page`) and everything under it.
std::unique_ptr<cli::Command> NewPagesCmd();
}  // namespace dz::commands::pages
