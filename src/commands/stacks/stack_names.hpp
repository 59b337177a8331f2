#pragma once
// Stack names: 1 to 30 ASCII letters and digits, with single underscores
// only between two of them. Names derived from the directory are cleaned
// into that form; names the user types are checked against it, and the
// platform's own refusal of a name is shown the same way.
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "term/errors.hpp"

namespace dz::commands::stacks {

inline constexpr size_t kMaxStackNameLength = 30;
inline constexpr const char* kFallbackStackName = "app";

// Keeps letters, digits and single inner underscores, at most 30
// characters; "app" when nothing is left.
std::string sanitizeStackName(std::string_view s);

// The directory's name, followed by the target's name unless the target is
// "default" or empty, shortened to fit.
std::string defaultStackNameForTarget(std::string_view base, std::string_view target);

bool isValidStackName(std::string_view name);
// Throws stackNameValidationError(name) unless the name is valid.
void validateExplicitStackName(const std::string& name);
PrettyError stackNameValidationError(const std::string& name);

// The name error when `err` is the platform's 422 refusal of the name's
// form; nothing otherwise.
std::optional<PrettyError> stackNameAPIValidationError(const std::string& name, const std::exception_ptr& err);

}  // namespace dz::commands::stacks
