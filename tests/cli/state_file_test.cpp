// A project state file that cannot be read is named as the user knows it,
// whichever command reads it.
#include <gtest/gtest.h>

#include "support/cli_fixture.hpp"

namespace dz::testing {
namespace {

TEST(StateFileErrors, NameTheRelativePath) {
  CommandFixture fx;
  fx.fake.withState([](FakeState& s) { s.addCompany(1, "Acme"); });
  // The array is closed but the outer object is not, so parsing fails at the end of the text.
  fx.project().write(".talvostate", R"({"service": "stack", "targets": [])");
  const std::vector<std::vector<std::string>> commands = {
      {"stacks", "info"},
      {"stacks", "stop"},
      {"stacks", "targets"},
      {"stacks", "set-target", "x"},
      {"stacks", "unlink", "--all", "--force"},
      {"pages", "info"},
      {"pages", "push"},
      {"pages", "init", "--no-input"},
      {"stacks", "init", "--no-input", "--keep"},
  };
  for (const auto& args : commands) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    auto r = fx.run(args);
    EXPECT_EQ(r.exitCode, 1) << shown;
    // rfind with position 0 tests for a prefix, so the message must begin with the relative name;
    // the parser's own detail after it is left open.
    EXPECT_EQ(r.err.rfind("dorezuze: parse .talvostate: ", 0), 0u) << shown << r.err;
    EXPECT_EQ(r.err.find(fx.project().path().string()), std::string::npos) << shown << r.err;
  }
  // The list includes commands that would normally rewrite the state, such as set-target, unlink
  // and init, and none of them may replace the broken file.
  EXPECT_EQ(fx.project().read(".talvostate"), R"({"service": "stack", "targets": [])");
}

}  // namespace
}  // namespace dz::testing
