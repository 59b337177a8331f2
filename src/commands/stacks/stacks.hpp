#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks` (alias `stack`) and everything under it but `setup-cicd`,
// which the root adds from its own family.
std::unique_ptr<cli::Command> NewStacksCmd();

std::unique_ptr<cli::Command> NewTargetsCmd();
std::unique_ptr<cli::Command> NewSetTargetCmd();
std::unique_ptr<cli::Command> NewUnlinkCmd();
}  // namespace dz::commands::stacks
