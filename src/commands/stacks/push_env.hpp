#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks push-env`: replaces the stack's remote .env with the local .env
// (target "default") or .env.<target>, whole and byte for byte.
std::unique_ptr<cli::Command> NewPushEnvCmd();
}  // namespace dz::commands::stacks
