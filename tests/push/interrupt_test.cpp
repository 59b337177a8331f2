// The built binary pushing to a sleepy stack: Ctrl+C while the image is
// streaming to the stack switches maintenance off once and ends the
// process with 130.
#include <gtest/gtest.h>

#include "push/push_fixture.hpp"
#include "support/binary_child.hpp"

namespace dz::testing {
namespace {

class PushInterrupt : public PushTest {
 protected:
  PushInterrupt() {
    setStack("sleepy", true);
    const std::string d = sshd.dir().string();
    // The remote load says it started, then holds the transfer open until
    // the test lets it go (or 30 s pass).
    remoteDocker("touch '" + d + "/load-started'; i=0; while [ ! -e '" + d +
                 "/release' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done;");
  }
  ~PushInterrupt() override { std::ofstream(sshd.dir() / "release") << ""; }
};

TEST_F(PushInterrupt, SigintDuringTransferReleasesTheLeaseAndExits130) {
  BinaryChild child({"stacks", "push", "--no-input"}, env(), fx.project().path());
  ASSERT_TRUE(child.pumpUntil([&] { return std::filesystem::exists(sshd.dir() / "load-started"); }, 30s))
      << child.out << child.err;
  EXPECT_EQ(maintenance(), std::vector<bool>{true});
  child.signal(SIGINT);
  ASSERT_EQ(child.wait(20s), 130) << child.out << child.err;
  EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
  EXPECT_NE(child.err.find("Maintenance mode disabled; automatic sleeping is restored.\n"), std::string::npos)
      << child.err;
  EXPECT_EQ(child.out.find("Image loaded on stack"), std::string::npos);
  EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty()) << "nothing runs after the interrupt";
}

TEST_F(PushInterrupt, SigtermDuringTransferExits143) {
  BinaryChild child({"push", "--no-input"}, env(), fx.project().path());
  ASSERT_TRUE(child.pumpUntil([&] { return std::filesystem::exists(sshd.dir() / "load-started"); }, 30s))
      << child.out << child.err;
  child.signal(SIGTERM);
  ASSERT_EQ(child.wait(20s), 143) << child.out << child.err;
  EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace dz::testing
