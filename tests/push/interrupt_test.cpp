// The built binary pushing to a stack, interrupted: Ctrl+C while the image
// is streaming to a sleepy stack switches maintenance off once and ends the
// process with 130 (143 for SIGTERM, 129 for SIGHUP); an interrupted build
// leaves no engine process behind.
#include <gtest/gtest.h>

#include <fstream>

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

TEST_F(PushInterrupt, TerminationAndHangUpDuringTransferExit143And129) {
  for (auto [sig, code] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(sshd.dir() / "load-started");
    fx.fake.clearRequests();
    BinaryChild child({"push", "--no-input"}, env(), fx.project().path());
    ASSERT_TRUE(child.pumpUntil([&] { return std::filesystem::exists(sshd.dir() / "load-started"); }, 30s))
        << child.out << child.err;
    child.signal(sig);
    ASSERT_EQ(child.wait(20s), code) << child.out << child.err;
    EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
  }
}

// A build that is still running when the command is interrupted: the
// engine and what it started (here a sleeper in the background) end with
// the command, whether a lease is held or not, and a closed terminal
// (SIGHUP) counts as termination.
class BuildInterrupt : public PushTest {
 protected:
  BuildInterrupt() {
    engine.write("docker",
                 "#!/bin/sh\n"
                 "case \"$1\" in\n"
                 "  info) exit 0 ;;\n"
                 "  build) sleep 300 & echo $! > '" +
                     (engine / "sleeper").string() +
                     "'; wait ;;\n"
                     "esac\n"
                     "exit 1\n");
  }

  // Whether the process is gone (or a zombie nobody reaped yet).
  static bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    if (!std::getline(stat, all)) return true;
    auto close = all.rfind(')');
    return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
  }
};

TEST_F(BuildInterrupt, EndsTheEngineAndWhatItStarted) {
  struct Case {
    bool sleepy;
    int sig;
    int code;
  };
  for (Case c : {Case{false, SIGTERM, 143}, Case{false, SIGHUP, 129}, Case{true, SIGINT, 130},
                 Case{true, SIGHUP, 129}}) {
    SCOPED_TRACE(std::to_string(c.sig) + (c.sleepy ? " sleepy" : ""));
    setStack("sleepy", c.sleepy);
    std::filesystem::remove(engine / "sleeper");
    fx.fake.clearRequests();
    BinaryChild child({"stacks", "push", "--no-input"}, env(), fx.project().path());
    pid_t sleeper = 0;
    ASSERT_TRUE(child.pumpUntil(
        [&] {
          std::ifstream in(engine / "sleeper");
          return bool(in >> sleeper);
        },
        30s))
        << child.out << child.err;
    child.signal(c.sig);
    ASSERT_EQ(child.wait(30s), c.code) << child.out << child.err;
    EXPECT_TRUE(child.pumpUntil([&] { return gone(sleeper); }, 10s)) << "the build's sleeper outlived the command";
    if (!gone(sleeper)) ::kill(sleeper, SIGKILL);
    if (c.sleepy) {
      EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
    }
    EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty());
  }
}

}  // namespace
}  // namespace dz::testing
