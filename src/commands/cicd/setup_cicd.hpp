#pragma once
#include <memory>

#include "cli/command.hpp"

namespace dz::commands::cicd {

// `stacks setup-cicd`: prepares the project for deployment from a forge's
// pipeline (GitHub today; the other forges are recognised but refused).
std::unique_ptr<cli::Command> NewSetupCICDCmd();

}  // namespace dz::commands::cicd
