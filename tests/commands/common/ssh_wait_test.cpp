// Waiting for a stack's SSH endpoint against the fake platform; the pauses
// go through a fake clock, so the waits take no real time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "api/client.hpp"
#include "commands/common/ssh_wait.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_platform.hpp"

namespace dz::commands {
namespace {

using namespace std::chrono_literals;
using dz::testing::FakePlatform;
using dz::testing::FakeRequest;
using dz::testing::FakeResponse;
using dz::testing::FakeState;

class SSHWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.out = &out;
    ctx.err = &err;
    ctx.clock = clock;
    fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}, {"sleepy", true}});
    });
  }
  // From `at` on (fake time), the stack names its endpoint.
  void endpointFrom(std::chrono::seconds at) {
    // The handler reads the fake clock on every request, so the same query changes its answer as
    // the waiting code pauses. Before `at` the host name and user are already there and only the
    // port is 0; a wait that looked at the host name alone would return too early.
    fake.route("GET", "/api-n/{company}/stacks/{stack}", [this, at](const FakeRequest&, FakeState& s) {
      // A copy, so the endpoint goes into the reply without changing the stored stack.
      json::Object stack = *s.findStack(1, 42);
      if (clock->elapsed() >= at)
        stack.set("ssh", json::Object{{"hostname", "vm.example"}, {"port", 2222}, {"username", "deploy"}});
      else
        stack.set("ssh", json::Object{{"hostname", "vm.example"}, {"port", 0}, {"username", "deploy"}});
      return FakeResponse::json(stack);
    });
  }

  // Declared before the fake so it outlives the fake's server threads,
  // whose handlers read it.
  std::shared_ptr<dz::testing::FakeClock> clock = std::make_shared<dz::testing::FakeClock>();
  FakePlatform fake;
  // Members are initialised in the order of their declaration, so the fake must stand above the
  // client that takes its address.
  api::Client client{fake.baseURL(), "tok"};
  std::ostringstream out, err;
  Context ctx;
};

TEST_F(SSHWaitTest, ReturnsOnTheThirdQueryWhenTheEndpointComesAfterFiveSeconds) {
  // The queries fall at 0s, 2s and 6s, after pauses of 2s and 4s. The endpoint appears at 5s, so
  // the third query is the first to see it and prints no waiting line.
  endpointFrom(5s);
  api::VMSSH ssh = waitForSSH(ctx, client, 1, 42, 180s);
  EXPECT_EQ(ssh.Hostname, "vm.example");
  EXPECT_EQ(ssh.Port, 2222);
  EXPECT_EQ(ssh.Username, "deploy");
  EXPECT_EQ(out.str(),
            "    Still waiting for SSH endpoint (attempt 1, elapsed 0s, next check in 2s)...\n"
            "    Still waiting for SSH endpoint (attempt 2, elapsed 2s, next check in 4s)...\n");
  EXPECT_EQ(fake.requests("GET", "/api-n/1/stacks/42").size(), 3u);
}

TEST_F(SSHWaitTest, PausesDoubleUpToThirtySecondsAndTimeOut) {
  endpointFrom(10000s);
  try {
    waitForSSH(ctx, client, 1, 42, 180s);
    FAIL() << "no time-out";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "timed out waiting for stack VM SSH endpoint after 3m0s");
  }
  using std::chrono::nanoseconds;
  // The first four pauses add up to 30s and five more of 30s reach 180s, where the tenth query
  // still runs, since the limit is reached but not passed. Its pause leads to 210s and the wait
  // gives up. The error names the limit of 3m0s, not the time really spent.
  EXPECT_EQ(clock->sleeps(), (std::vector<nanoseconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s, 30s, 30s}));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("(attempt 10, elapsed 3m0s, next check in 30s)...\n"));
}

TEST_F(SSHWaitTest, APlatformErrorIsShownAndWaitedOut) {
  endpointFrom(0s);
  // Only the first query fails. The second, after the usual 2s pause, gets the real answer.
  fake.fail("GET", "/api-n/1/stacks/42", 502, "bad gateway", 1);
  api::VMSSH ssh = waitForSSH(ctx, client, 1, 42, 180s);
  EXPECT_EQ(ssh.Port, 2222);
  // A failed query counts as an attempt like one without an endpoint; the error is added in
  // brackets after the normal line.
  EXPECT_THAT(out.str(), ::testing::StartsWith("    Still waiting for SSH endpoint (attempt 1, elapsed 0s, next check "
                                               "in 2s)... ("));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("502"));
}

}  // namespace
}  // namespace dz::commands
