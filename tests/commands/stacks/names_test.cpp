// Stack names: derivation from the directory and target, the check of an
// explicit name, and the platform's refusal of a name.
#include <gtest/gtest.h>

#include <string>

#include "api/api_error.hpp"
#include "commands/stacks/stack_names.hpp"

namespace dz::commands::stacks {
namespace {

// Pins down the rules for stack names of at most 30 ASCII letters, digits and underscores. Derived
// names are repaired: unusable characters are dropped, underscores tidied and the length cut, so
// even "--" yields a usable name. Explicit names are refused instead, with an error that quotes
// the name and suggests a corrected one. A refusal by the platform is recognised from the
// exception and becomes an error that quotes the name too.
struct DefaultNameCase {
  std::string base;
  std::string target;
  std::string want;
};

TEST(StackNames, DefaultNameFromDirectoryAndTarget) {
  const std::string letters40(40, 'a');
  const std::string letters31(31, 'q');
  // The target is appended unless it is blank or "default", and when the 30 characters run out the
  // base gives way: 40 a's with "prod" keep 26 of them, while a target of 31 q's is cut to 30 and
  // leaves nothing of "web".
  const DefaultNameCase cases[] = {
      {"My Project!", "default", "MyProject"},
      {"web", "staging", "webstaging"},
      {letters40, "prod", std::string(26, 'a') + "prod"},
      {"--", "default", "app"},
      {"--", "", "app"},
      {"web", "  ", "web"},
      {"__my__site__", "default", "my_site"},
      {letters40, "", std::string(30, 'a')},
      {"web", letters31, std::string(30, 'q')},
      {"web", "st-ag ing", "webstaging"},
      {"shop", "--", "shopapp"},  // a target without usable characters still counts as named
  };
  for (const auto& c : cases)
    EXPECT_EQ(defaultStackNameForTarget(c.base, c.target), c.want) << c.base << " / " << c.target;
}

TEST(StackNames, SanitizeCutsAtThirtyWithoutTrailingUnderscore) {
  // The 32 characters are cut to 30, which leaves 29 x's and an underscore. That underscore has to
  // go after the cut, so the result is 29 long.
  EXPECT_EQ(sanitizeStackName(std::string(29, 'x') + "_yy"), std::string(29, 'x'));
  EXPECT_EQ(sanitizeStackName("über app"), "berapp");
  EXPECT_EQ(sanitizeStackName(""), "app");
}

TEST(StackNames, ExplicitNameRules) {
  const std::pair<std::string, bool> cases[] = {
      {"my_app2", true},
      {"my__app", false},
      {"MyApp", true},
      {"a", true},
      {"", false},
      {"_app", false},
      {"app_", false},
      {"my-app", false},
      {"my app", false},
      {"ä", false},
      {std::string(30, 'z'), true},
      {std::string(31, 'z'), false},
  };
  // The yes/no check and the throwing check must agree on every name.
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(isValidStackName(name), valid) << name;
    if (valid) {
      EXPECT_NO_THROW(validateExplicitStackName(name)) << name;
    } else {
      EXPECT_THROW(validateExplicitStackName(name), PrettyError) << name;
    }
  }
}

TEST(StackNames, ValidationErrorBlock) {
  std::string msg = stackNameValidationError("my__app").what();
  EXPECT_NE(msg.find("Invalid stack name"), std::string::npos) << msg;
  EXPECT_NE(msg.find("\"my__app\""), std::string::npos) << msg;
  EXPECT_NE(msg.find("Use 1-30 ASCII letters, digits, or underscores. Each underscore must be between two letters "
                     "or digits."),
            std::string::npos)
      << msg;
  EXPECT_NE(msg.find("dorezuze stacks init --name my_app"), std::string::npos) << msg;
  // Control characters in the name are shown escaped.
  std::string bad = stackNameValidationError("a\x1b[2Jb").what();
  EXPECT_EQ(bad.find('\x1b' + std::string("[2J")), std::string::npos) << bad;
}

TEST(StackNames, PlatformNameRefusalIsRecognised) {
  auto apiError = [](int status, const std::string& body) {
    return std::make_exception_ptr(api::APIError(status, "/api-n/1/stacks", body));
  };
  struct Case {
    std::exception_ptr err;
    bool recognised;
  };
  // Recognition needs status 422 and both "name" and "pattern" in the body, in either letter case.
  // The negative cases lack, in turn, the pattern, the name, the status and the API error itself.
  const Case cases[] = {
      {apiError(422, R"({"detail":[{"type":"string_pattern_mismatch","loc":["body","Name"]}]})"), true},
      {apiError(422, R"({"error":"name does not match PATTERN"})"), true},
      {apiError(422, R"({"error":"name already taken"})"), false},
      {apiError(422, R"({"error":"pattern mismatch in profile"})"), false},
      {apiError(400, R"({"error":"name pattern"})"), false},
      {std::make_exception_ptr(Error("create failed")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(stackNameAPIValidationError("x y", c.err).has_value(), c.recognised);
  // Wrapped further up, the platform error is still found.
  try {
    throwWrapped("create stack", apiError(422, R"({"detail":"name: string_pattern_mismatch"})"));
  } catch (...) {
    auto named = stackNameAPIValidationError("x y", std::current_exception());
    ASSERT_TRUE(named.has_value());
    EXPECT_NE(std::string(named->what()).find("\"x y\""), std::string::npos);
  }
}

}  // namespace
}  // namespace dz::commands::stacks
