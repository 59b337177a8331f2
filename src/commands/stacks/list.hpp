#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks list`: every stack the token sees, or one company's.
std::unique_ptr<cli::Command> NewStackListCmd();
// `stacks profiles`: the size profiles a company can choose from.
std::unique_ptr<cli::Command> NewProfilesCmd();
}  // namespace dz::commands::stacks
