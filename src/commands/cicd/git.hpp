#pragma once
// The git commands setup-cicd runs in the project directory.
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"

namespace dz::commands::cicd {

// Runs git in the project directory and returns its standard output;
// failures are wrapped with `what`.
std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what);

}  // namespace dz::commands::cicd
