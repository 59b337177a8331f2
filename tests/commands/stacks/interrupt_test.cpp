// The built binary pushing to a stack, interrupted: Ctrl+C while the image
// is streaming to a sleepy stack switches maintenance off once and ends the
// process with 130 (143 for SIGTERM, 129 for SIGHUP); an interrupted build
// leaves no engine process behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "commands/stacks/push_fixture.hpp"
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
  EXPECT_TRUE(child.err.ends_with("Interrupted: nothing was changed on the stack.\n")) << child.err;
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
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's runtime holds an asynchronous signal back while
  // the thread waits in a call it does not intercept (waitid, for the
  // build), so the interrupt would only arrive once the build ended.
  GTEST_SKIP() << "signals are deferred under the thread sanitizer";
#endif
  struct Case {
    bool sleepy;
    int sig;
    int code;
  };
  for (Case c :
       {Case{false, SIGTERM, 143}, Case{false, SIGHUP, 129}, Case{true, SIGINT, 130}, Case{true, SIGHUP, 129}}) {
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
    EXPECT_NE(child.err.find("Interrupted: nothing was changed on the stack.\n"), std::string::npos) << child.err;
    EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty());
  }
}

// Holds requests back until opened; opened at the latest when destroyed,
// so no server thread stays waiting.
class Gate {
 public:
  ~Gate() { open(); }
  void wait() {
    std::unique_lock lock(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  bool reached() {
    std::lock_guard lock(mu_);
    return reached_;
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// An interrupt later in the push says what the stack has by then, as the
// last line before the exit.
TEST_F(PushTest, InterruptSaysWhereThePushStands) {
  struct Case {
    std::string stage;
    std::string method, path;  // the request held back; empty: the prune
    std::string note;
  };
  const std::vector<Case> cases = {
      {"upload", "PUT", "/api-n/1/stacks/42/compose",
       "Interrupted: image app:latest is loaded on the stack, but the stack still runs its previous release.\n"},
      {"up", "PUT", "/api-n/1/stacks-actions/42/up",
       "Interrupted while the stack was being brought up: it may not run the new release yet; run dorezuze stacks "
       "push --no-build to make sure.\n"},
      {"prune", "", "",
       "Interrupted: the stack runs the new release; only the removal of dangling images was skipped.\n"},
  };
  const std::string d = sshd.dir().string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    fx.fake.withState([](FakeState& s) {
      s.actionResponse = json::Object{{"message", ""}, {"stdout", ""}, {"stderr", ""}, {"status", 0}};
    });
    std::filesystem::remove(sshd.dir() / "prune-started");
    sshd.addScript("docker",
                   "#!/bin/sh\ncase \"$1\" in\n  load) cat >/dev/null; echo 'Loaded image: app:latest' ;;\n"
                   "  image) touch '" +
                       d + "/prune-started'; exec sleep 30 ;;\nesac\n");
    auto gate = std::make_shared<Gate>();
    if (!c.method.empty()) {
      Fault hold;
      hold.before = [gate](const RecordedRequest&) { gate->wait(); };
      fx.fake.inject(c.method, c.path, hold);
    }
    BinaryChild child({"stacks", "push", "--no-input"}, env(), fx.project().path());
    ASSERT_TRUE(child.pumpUntil(
        [&] { return c.method.empty() ? std::filesystem::exists(sshd.dir() / "prune-started") : gate->reached(); },
        30s))
        << child.out << child.err;
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(20s), 143) << child.out << child.err;
    gate->open();
    EXPECT_TRUE(child.err.ends_with(c.note)) << child.err;
  }
}

}  // namespace
}  // namespace dz::testing
