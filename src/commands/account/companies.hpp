#pragma once
// companies: the companies the token sees.
#include <memory>

#include "cli/command.hpp"

namespace dz::commands {

std::unique_ptr<cli::Command> NewCompaniesCmd();

}  // namespace dz::commands
