// A push to an awake stack whose machine does not answer over SSH: said
// before the build, the retries one line each when piped, and the final
// error names what to check next. The test clock makes every wait instant.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/stacks/push_fixture.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;

TEST_F(PushTest, RefusingMachineIsReportedBeforeTheBuildAndOnceAtTheEnd) {
  const std::string address = sshd.address();
  sshd.stop();
  auto r = push({"--no-input"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.out, HasSubstr("    ! stack machine " + address +
                               " is not answering yet (connection refused); the image is sent when it does\n"
                               "==> Building docker image app:latest"));
  size_t retries = 0;
  for (size_t at = r.out.find("    SSH not ready yet (attempt "); at != std::string::npos;
       at = r.out.find("    SSH not ready yet (attempt ", at + 1))
    ++retries;
  EXPECT_EQ(retries, 13u);
  EXPECT_THAT(r.out, HasSubstr("    SSH not ready yet (attempt 13, retrying in 5s)...\n"));
  EXPECT_THAT(r.err, HasSubstr("dorezuze: export image app:latest: ssh dial: dial tcp " + address));
  EXPECT_THAT(r.err, HasSubstr("\n  The stack machine did not answer over SSH. Check the stack's state with: "
                               "dorezuze stacks info\n"));
  EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty());
}

}  // namespace
}  // namespace dz::testing
