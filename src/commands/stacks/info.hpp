#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks info`: details of one stack and ready-to-paste SSH, scp and
// rsync commands using the materialised key.
std::unique_ptr<cli::Command> NewInfoCmd();
}  // namespace dz::commands::stacks
