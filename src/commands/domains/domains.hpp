#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::domains {
// `domains` (alias `domain`) and everything under it.
std::unique_ptr<cli::Command> NewDomainsCmd();
}  // namespace dz::commands::domains
