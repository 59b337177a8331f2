/*
 * Builds, checks and reports stack names under one rule. Derived names go through
 * sanitizeStackName, which repairs them, while typed names go through isValidStackName, which
 * rejects them unchanged. A local rejection and a platform refusal both end in
 * stackNameValidationError, so the user sees the same message for either.
 */
#include "commands/stacks/stack_names.hpp"

#include <algorithm>
#include <vector>

#include "api/api_error.hpp"
#include "base/strings.hpp"

namespace dz::commands::stacks {

namespace {

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Dropping empty pieces removes leading, trailing and doubled underscores in one go: "my-app__v2_"
// is filtered to "myapp__v2_", split, and joined again as "myapp_v2".
std::string sanitizeStackName(std::string_view s) {
  std::string kept;
  for (char c : s)
    if (isAlnum(c) || c == '_') kept += c;
  std::vector<std::string> pieces;
  for (auto& piece : split(kept, '_'))
    if (!piece.empty()) pieces.push_back(std::move(piece));
  std::string name = join(pieces, "_");
  if (name.size() > kMaxStackNameLength) {
    // The cut can land just after an underscore, which may not end a name, so it is trimmed again.
    name.resize(kMaxStackNameLength);
    while (!name.empty() && name.back() == '_') name.pop_back();
  }
  return name.empty() ? kFallbackStackName : name;
}

std::string defaultStackNameForTarget(std::string_view base, std::string_view target) {
  std::string name = sanitizeStackName(base);
  std::string trimmed = trimSpace(target);
  if (trimmed.empty() || trimmed == "default") return name;
  // The base name, cut to leave room for the whole target suffix.
  std::string named = sanitizeStackName(trimmed);
  if (named.size() < kMaxStackNameLength) {
    // The target part is kept whole and the base gives way: a 28-character base with target prod
    // keeps 26 characters, and 26 + 4 makes 30.
    named.insert(0, name, 0, std::min(name.size(), kMaxStackNameLength - named.size()));
  }
  return named;
}

bool isValidStackName(std::string_view name) {
  if (name.empty() || name.size() > kMaxStackNameLength) return false;
  bool afterAlnum = false;  // an underscore needs a letter or digit on each side
  for (char c : name) {
    if (isAlnum(c)) {
      afterAlnum = true;
    } else if (c == '_' && afterAlnum) {
      afterAlnum = false;
    } else {
      return false;
    }
  }
  // False here means that the name ended in an underscore.
  return afterAlnum;
}

void validateExplicitStackName(const std::string& name) {
  if (!isValidStackName(name)) throw stackNameValidationError(name);
}

PrettyError stackNameValidationError(const std::string& name) {
  return NewPrettyError("Invalid stack name", "name", quote(name), "rule",
                        "Use 1-30 ASCII letters, digits, or underscores. Each underscore must be between two "
                        "letters or digits.",
                        "example", "dorezuze stacks init --name my_app");
}

std::optional<PrettyError> stackNameAPIValidationError(const std::string& name, const std::exception_ptr& err) {
  const auto* apiErr = findInChain<api::APIError>(err);
  // Errors other than this refusal yield nothing, which leaves the caller to report the original
  // one.
  if (!apiErr || apiErr->status() != 422) return std::nullopt;
  std::string body = toLower(apiErr->body());
  bool aboutName = body.find("name") != std::string::npos;
  bool aboutPattern =
      body.find("string_pattern_mismatch") != std::string::npos || body.find("pattern") != std::string::npos;
  if (aboutName && aboutPattern) return stackNameValidationError(name);
  return std::nullopt;
}

}  // namespace dz::commands::stacks
