#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks scale [profile-id]`: moves the stack to another size profile.
std::unique_ptr<cli::Command> NewScaleCmd();
}  // namespace dz::commands::stacks
