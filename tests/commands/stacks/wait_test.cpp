// push --wait against a fake platform whose stack record reports the
// services' states: every service running, one that exited (its logs read
// on the machine), and one that never gets there (the fake clock runs out).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/stacks/push_fixture.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PushWait : public PushTest {
 protected:
  PushWait() {
    const std::string d = sshd.dir().string();
    // The machine's docker answers `compose logs` from the stack directory.
    sshd.addScript("docker",
                   "#!/bin/sh\n"
                   "case \"$1\" in\n"
                   "  load) cat > /dev/null; echo 'Loaded image ID: sha256:0123abcd' ;;\n"
                   "  image) if [ \"$2\" = inspect ]; then echo sha256:0123abcd; else echo \"$*\" >> '" +
                       d +
                       "/pruned'; fi ;;\n"
                       "  compose) echo \"logs of $6 in $(pwd)\"; echo 'panic: no config' ;;\n"
                       "  *) exit 0 ;;\n"
                       "esac\n");
    std::filesystem::create_directories(sshd.dir() / "stack");
  }
  void services(const std::string& state) {
    setStack("services", json::Array{json::Object{{"service", "web"}, {"state", state}, {"image", "app:latest"}}});
  }
  size_t stackReads() const { return fx.fake.requests("GET", "/api-n/1/stacks/42").size(); }
};

TEST_F(PushWait, RunningServicesEndThePushAsUsual) {
  services("running");
  auto r = push({"--no-input", "--no-build", "--wait"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("==> Waiting for every service to run\n    [ok] The service is running\n"));
  EXPECT_THAT(r.out, HasSubstr("Done. To deploy new changes"));
}

TEST_F(PushWait, AnExitedServiceFailsThePushWithItsLogs) {
  services("exited");
  auto r = push({"--no-input", "--no-build", "--wait"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("    [fail] Service web is exited; its last 20 log lines:\nlogs of web in " +
                               (sshd.dir() / "stack").string() + "\npanic: no config\n"));
  EXPECT_THAT(r.err, HasSubstr("dorezuze: service web is exited after up"));
  EXPECT_THAT(r.out, Not(HasSubstr("Release")));  // a failed deployment is no release
  EXPECT_EQ(remote("pruned"), "");
}

TEST_F(PushWait, ServicesThatNeverRunEndTheWaitAtItsLimit) {
  services("starting");
  auto r = push({"--no-input", "--no-build", "--wait", "--wait-timeout", "1m"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("services not running after 1m0s: web (starting)"));
  // One read before up, one after, then one every 2 s of the fake clock.
  EXPECT_GE(stackReads(), 30u);

  auto bad = push({"--no-input", "--wait", "--wait-timeout", "soon"});
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_THAT(bad.err, HasSubstr("invalid duration \"soon\" (use e.g. 90s or 2m)"));
  EXPECT_THAT(bad.out, Not(HasSubstr("Checking prerequisites")));
}

}  // namespace
}  // namespace dz::testing
