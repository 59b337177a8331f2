#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks rollback`: brings back an earlier release recorded on the stack
// machine (its images and compose file) and records that as a new release.
std::unique_ptr<cli::Command> NewRollbackCmd();
}  // namespace dz::commands::stacks
