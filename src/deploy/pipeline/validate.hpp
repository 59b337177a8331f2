#pragma once
// Checks of the values a user gives that end up inside pipeline files.
#include <string_view>

namespace dz::deploy {

// Throws for empty labels, control characters and "${{".
void validateCICDRunnerLabel(std::string_view label);
// Throws unless a lowercase registry/namespace/image without tag.
void validateCICDImage(std::string_view image);

}  // namespace dz::deploy
