#pragma once
// targets, set-target and unlink: one implementation each, shared by
// `stacks` and `pages` (kind "stack" or "page"); each family's command
// file calls it.
#include <memory>
#include <string>

#include "cli/command.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> newTargetsCmd(const std::string& kind);
std::unique_ptr<cli::Command> newSetTargetCmd(const std::string& kind);
std::unique_ptr<cli::Command> newUnlinkCmd(const std::string& kind);

}  // namespace dz::commands
