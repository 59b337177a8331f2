#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks releases`: the releases recorded on the stack machine, newest
// last, the current one marked; --json gives the records.
std::unique_ptr<cli::Command> NewReleasesCmd();
}  // namespace dz::commands::stacks
