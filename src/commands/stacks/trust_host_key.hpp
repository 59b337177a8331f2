#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::stacks {
// `stacks trust-host-key`: records the host key the stack machine presents
// now in place of the remembered one, after a question or when
// --fingerprint names it.
std::unique_ptr<cli::Command> NewTrustHostKeyCmd();
}  // namespace dz::commands::stacks
