#include <gtest/gtest.h>

#include "support/run_command.hpp"

namespace dz::testing {
namespace {

TEST(Entry, NoArgumentsPrintsHelp) {
  auto r = runCommand({});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.out.find("Available Commands:"), std::string::npos);
}

}  // namespace
}  // namespace dz::testing
