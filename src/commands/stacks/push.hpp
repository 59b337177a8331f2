#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks push` (and the root-level `push`): builds the planned images,
// moves them to the stack machine and brings the stack up.
std::unique_ptr<cli::Command> NewPushCmd();
}  // namespace dz::commands::stacks
