// The maintenance lease: nothing for an awake stack; for a sleepy one an
// enable, renewals on the context's clock (one minute after a failure), one
// disable however often and from wherever it is released, and the joined
// results of a command and its release.
#include <gtest/gtest.h>

#include <signal.h>

#include <sstream>
#include <thread>

#include "base/strings.hpp"
#include "deploy/maintenance.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_platform.hpp"
#include "term/errors.hpp"

namespace dz::testing {
namespace {

using namespace std::chrono_literals;
using deploy::holdingLease;
using deploy::MaintenanceLease;

constexpr const char* kMaintenancePath = "/api-n/1/stacks/42/maintenance";
constexpr const char* kEnabling = "Enabling maintenance mode to wake the sleepy stack and keep it running.\n";
constexpr const char* kDisabled = "Maintenance mode disabled; automatic sleeping is restored.\n";

// Polls a condition the lease's threads make true; fails after 10 seconds.
template <class P>
bool eventually(P pred) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class Lease : public ::testing::Test {
 protected:
  Lease() {
    fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}, {"sleepy", true}});
    });
    ctx.out = &out;
    ctx.err = &err;
    ctx.clock = clock;
    ctx.exit = [this](int code) { exits.push_back(code); };
  }
  // The "enabled" values posted so far.
  std::vector<bool> posted() const {
    std::vector<bool> v;
    for (const auto& r : fake.requests("POST", kMaintenancePath)) v.push_back(r.json().find("enabled")->asBool());
    return v;
  }
  size_t postedCount() const { return fake.requests("POST", kMaintenancePath).size(); }
  std::unique_ptr<MaintenanceLease> take(bool sleepy = true) {
    return MaintenanceLease::take(ctx, client, 1, 42, sleepy, 300s);
  }

  FakePlatform fake;
  api::Client client{fake.baseURL(), "token"};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::ostringstream out, err;
  std::vector<int> exits;
  Context ctx;
};

TEST_F(Lease, AwakeStackMakesNoRequestAndReleasesSilently) {
  auto lease = take(false);
  EXPECT_EQ(lease->release(), nullptr);
  EXPECT_EQ(lease->release(), nullptr);
  lease.reset();
  EXPECT_EQ(postedCount(), 0u);
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), "");
}

TEST_F(Lease, SleepyStackEnablesThenDisablesOnceHoweverOftenReleased) {
  auto lease = take();
  EXPECT_EQ(posted(), std::vector<bool>{true});
  EXPECT_TRUE(fake.withState([](FakeState& s) { return s.stackData[42].maintenance; }));
  EXPECT_EQ(lease->release(), nullptr);
  EXPECT_EQ(lease->release(), nullptr);
  EXPECT_EQ(lease->end(), nullptr);
  lease.reset();
  EXPECT_EQ(posted(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(fake.withState([](FakeState& s) { return s.stackData[42].maintenance; }));
  EXPECT_EQ(err.str(), std::string(kEnabling) + kDisabled);
  EXPECT_EQ(out.str(), "");
}

TEST_F(Lease, ConcurrentReleasesSendOneDisableAndShareTheResult) {
  auto lease = take();
  fake.fail("POST", kMaintenancePath, 502, "bad gateway");
  std::exception_ptr a, b;
  std::thread other([&] { a = lease->release(); });
  b = lease->release();
  other.join();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(postedCount(), 2u);
  EXPECT_EQ(lease->release(), a);
}

TEST_F(Lease, RefusedEnableCleansUpOnceAndFails) {
  fake.withState([](FakeState& s) { s.stackData[42].maintenanceAnswer = false; });
  try {
    take();
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "enable stack maintenance: unexpected maintenance state: enabled=false");
  }
  EXPECT_EQ(posted(), (std::vector<bool>{true, false}));
  EXPECT_EQ(err.str(), kEnabling);
  // The subscription ended: the default disposition is back.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(Lease, FailedEnableAndFailedCleanUpAreJoined) {
  fake.fail("POST", kMaintenancePath, 503, "down", 2);
  try {
    take();
    FAIL() << "expected an error";
  } catch (const Error& e) {
    auto lines = split(e.what(), '\n');
    ASSERT_EQ(lines.size(), 2u) << e.what();
    EXPECT_TRUE(startsWith(lines[0], "enable stack maintenance: ")) << lines[0];
    EXPECT_TRUE(startsWith(lines[1], "disable stack maintenance: ")) << lines[1];
    EXPECT_TRUE(endsWith(lines[1], "; disable it in admin or wait for the last 15-minute lease to expire"));
  }
  EXPECT_EQ(postedCount(), 2u);
}

// The renewer follows the context's clock: the first renewal is due 300 s
// after the lease was taken, a failed one is retried 60 s later, and after a
// success the interval applies again. Each "not yet" is checked after the
// renewer has had a chance to look at the clock.
TEST_F(Lease, RenewsEveryIntervalAndOneMinuteAfterAFailure) {
  auto lease = take();
  auto settle = [] { std::this_thread::sleep_for(300ms); };  // several looks at the clock
  fake.fail("POST", kMaintenancePath, 502, "bad gateway");
  clock->advance(299s);
  settle();
  EXPECT_EQ(postedCount(), 1u);
  clock->advance(1s);  // t=300: the renewal, which fails
  ASSERT_TRUE(eventually([&] { return postedCount() == 2; }));
  clock->advance(59s);  // t=359
  settle();
  EXPECT_EQ(postedCount(), 2u);
  clock->advance(1s);  // t=360: retried, succeeds
  ASSERT_TRUE(eventually([&] { return postedCount() == 3; }));
  clock->advance(299s);  // t=659
  settle();
  EXPECT_EQ(postedCount(), 3u);
  clock->advance(1s);  // t=660
  ASSERT_TRUE(eventually([&] { return postedCount() == 4; }));
  EXPECT_EQ(lease->release(), nullptr);
  EXPECT_EQ(posted(), (std::vector<bool>{true, true, true, true, false}));
  auto lines = split(err.str(), '\n');
  ASSERT_EQ(lines.size(), 4u) << err.str();  // enabling, one renewal failure, disabled, ""
  EXPECT_TRUE(startsWith(lines[1], "Could not renew stack maintenance: ")) << lines[1];
  EXPECT_TRUE(endsWith(lines[1], ". Retrying in one minute.")) << lines[1];
  EXPECT_EQ(lines[2] + "\n", kDisabled);
}

TEST_F(Lease, ReleaseStopsTheRenewerBeforeSwitchingOff) {
  auto lease = take();
  EXPECT_EQ(lease->release(), nullptr);
  clock->advance(3600s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(posted(), (std::vector<bool>{true, false}));
}

TEST_F(Lease, FailedDisableIsTheReleaseResultEveryTime) {
  auto lease = take();
  fake.fail("POST", kMaintenancePath, 500, "boom");
  auto first = lease->release();
  ASSERT_NE(first, nullptr);
  std::string msg = errorMessage(first);
  EXPECT_TRUE(startsWith(msg, "disable stack maintenance: ")) << msg;
  EXPECT_TRUE(endsWith(msg, "; disable it in admin or wait for the last 15-minute lease to expire")) << msg;
  EXPECT_EQ(lease->release(), first);
  EXPECT_EQ(postedCount(), 2u);
  EXPECT_EQ(err.str(), kEnabling);  // no "disabled" line
}

// A signal while the lease is held releases it from the watcher and asks
// the context to end the process; in process the status is kept for the
// command's end.
TEST_F(Lease, InterruptReleasesThenExitsWithItsStatus) {
  struct Case {
    int sig;
    int code;
  };
  for (Case c : {Case{SIGINT, 130}, Case{SIGTERM, 143}, Case{SIGHUP, 129}}) {
    SCOPED_TRACE(c.sig);
    fake.clearRequests();
    err.str("");
    exits.clear();
    auto lease = take();
    ::kill(::getpid(), c.sig);
    ASSERT_TRUE(eventually([&] { return postedCount() == 2; }));
    EXPECT_EQ(lease->end(), nullptr);
    EXPECT_EQ(lease->interruptExit(), c.code);
    EXPECT_EQ(exits, std::vector<int>{c.code});
    EXPECT_EQ(posted(), (std::vector<bool>{true, false}));
    EXPECT_EQ(err.str(), std::string(kEnabling) + kDisabled);
    bool ran = false;
    try {
      holdingLease(*lease, [&] { ran = true; });
      FAIL() << "expected the exit request";
    } catch (const ExitRequest& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_TRUE(ran);
    lease.reset();
    EXPECT_EQ(postedCount(), 2u);
    struct sigaction now {};
    ::sigaction(c.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
}

// The command's own result and the release result, as the command reports
// them.
TEST_F(Lease, HoldingLeaseJoinsTheReleaseErrorToTheResult) {
  struct Case {
    const char* name;
    bool releaseFails;
    int bodyFailure;                         // 0 none, 1 plain error, 2 guidance block
    std::vector<std::string> expectedLines;  // prefixes
  };
  const std::vector<Case> cases = {
      {"success", false, 0, {}},
      {"error only", false, 1, {"build broke"}},
      {"release only", true, 0, {"disable stack maintenance: "}},
      {"both", true, 1, {"build broke", "disable stack maintenance: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lease = take();
    if (c.releaseFails) fake.fail("POST", kMaintenancePath, 500, "boom");
    try {
      holdingLease(*lease, [&] {
        if (c.bodyFailure == 1) throw Error("build broke");
      });
      EXPECT_TRUE(c.expectedLines.empty());
    } catch (const Error& e) {
      auto lines = split(e.what(), '\n');
      ASSERT_EQ(lines.size(), c.expectedLines.size()) << e.what();
      for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(startsWith(lines[i], c.expectedLines[i])) << lines[i];
    }
  }
  // A guidance block stays a block, with the release error below it.
  auto lease = take();
  fake.fail("POST", kMaintenancePath, 500, "boom");
  try {
    holdingLease(*lease, [] { throw NewPrettyError("Docker or Podman is not available", "tried", "docker info"); });
    FAIL();
  } catch (const PrettyError& e) {
    std::string text = e.what();
    EXPECT_NE(text.find("Docker or Podman is not available"), std::string::npos);
    EXPECT_NE(text.find("\ndisable stack maintenance: "), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace dz::testing
