#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::upkeep {
std::unique_ptr<cli::Command> NewVersionCmd();
// `completion bash|zsh|fish`: scripts for the tree the command is part of.
std::unique_ptr<cli::Command> NewCompletionCmd();
// `help [command]`.
std::unique_ptr<cli::Command> NewHelpCmd();
}  // namespace dz::commands::upkeep
