#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks` (alias `stack`) and everything under it.
std::unique_ptr<cli::Command> NewStacksCmd();
}  // namespace dz::commands::stacks
