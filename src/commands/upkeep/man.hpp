#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::upkeep {
// Hidden `man --dir D`: writes the manual pages of the tree the command is
// part of into D (the build makes the installed pages this way).
std::unique_ptr<cli::Command> NewManCmd();
}  // namespace dz::commands::upkeep
