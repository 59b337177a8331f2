#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks ssh`: a login shell in the stack's directory, or one command run
// there with the local streams attached; exits with the remote status.
std::unique_ptr<cli::Command> NewSSHCmd();
}  // namespace dz::commands::stacks
