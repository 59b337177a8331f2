// stacks start|stop|restart|up|down against the fake.
#include <gtest/gtest.h>

#include "commands/stacks/lifecycle.hpp"
#include "commands/stacks/stack_fixture.hpp"

namespace dz::testing {
namespace {

// Runs the stack action commands through `fx.run` against the fake backend and checks the exit
// code, both output streams and the requests the fake recorded. The fixture seeds the fake's
// state; a test then binds the project to a stack, sets up the reply, and only after that runs the
// command. Replies come from `answer`, from a handler put on this route pattern, or from failures
// injected on it. Afterwards `actions` reads back what reached a stack.
constexpr const char* kActionRoute = "/api-n/{company}/stacks-actions/{stack}/{action}";

// Stack 42 sits in company 1 and stack 77 in company 2, so a project bound to 42 has to look
// beyond its own company to find 77. The constructor binds nothing: a test that needs a target
// calls `bind` itself.
class Lifecycle : public StackTest {
 protected:
  Lifecycle() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addCompany(2, "Beta");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}});
      s.addStack(2, json::Object{{"id", 77}, {"name", "other"}});
    });
  }
  std::vector<std::string> actions(int64_t stack) {
    // The lambda returns by value, so the caller compares a snapshot and holds no reference into
    // the fake's state.
    return fx.fake.withState([stack](FakeState& s) { return s.stackData[stack].actions; });
  }
  void answer(json::Value v) {
    // Captured by reference so that the move takes effect; a by-value capture would be const here
    // and the move would turn into a copy.
    fx.fake.withState([&](FakeState& s) { s.actionResponse = std::move(v); });
  }
};

TEST_F(Lifecycle, RestartPrintsMessage) {
  bind(1, 42);
  // With status 0 the `stdout` text must appear on neither stream; only the message is printed.
  answer(json::Object{{"message", "Stack restarted"}, {"stdout", "ignored"}, {"status", 0}});
  auto r = fx.run({"stacks", "restart"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "[ok] Stack restarted\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(actions(42), std::vector<std::string>{"restart"});
  EXPECT_EQ(fx.fake.lastRequest().method, "PUT");
  EXPECT_EQ(fx.fake.lastRequest().path, "/api-n/1/stacks-actions/42/restart");
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty());
}

TEST_F(Lifecycle, EveryActionWord) {
  bind(1, 42);
  for (const char* a : {"start", "stop", "restart", "up", "down"}) {
    auto r = fx.run({"stacks", a});
    ASSERT_EQ(r.exitCode, 0) << a << r.err;
    EXPECT_EQ(r.out, std::string("[ok] stack ") + a + " finished\n");
  }
  // The extra parentheses keep the macro from splitting the braced list at its commas. The list
  // grows across the five runs, so order counts too.
  EXPECT_EQ(actions(42), (std::vector<std::string>{"start", "stop", "restart", "up", "down"}));
}

TEST_F(Lifecycle, AnswerWithoutMessageStillSaysWhatWasDone) {
  bind(1, 42, R"(,"stack_name":"shop")");
  fx.fake.route("PUT", kActionRoute,
                [](const FakeRequest&, FakeState&) { return FakeResponse::json(json::Object{{"status", 0}}); });
  for (const char* a : {"start", "stop", "restart", "up", "down"}) {
    auto r = fx.run({"stacks", a});
    ASSERT_EQ(r.exitCode, 0) << a << r.err;
    EXPECT_EQ(r.out, std::string("    [ok] ") + a + " requested for stack \"shop\"\n");
  }
  // A stack found by its ID is named as the platform names it.
  EXPECT_EQ(fx.run({"stacks", "up", "--stack-id", "77"}).out, "    [ok] up requested for stack \"other\"\n");
}

TEST_F(Lifecycle, NonZeroStatusShowsOutputAndFails) {
  bind(1, 42);
  // With a non-zero status the message still goes to stdout, while the engine's `stdout` and
  // `stderr` both go to the error stream, in that order, ahead of the status line.
  answer(json::Object{{"message", "compose up failed"}, {"stdout", "x"}, {"stderr", "y"}, {"status", 1}});
  auto r = fx.run({"stacks", "up"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "[ok] compose up failed\n");
  EXPECT_EQ(r.err, "x\ny\ndorezuze: up exited with status 1\n");

  // Empty fields must add no blank lines. Status 3 still gives exit code 1: the engine's status is
  // reported in the text, not passed on.
  answer(json::Object{{"message", ""}, {"stdout", ""}, {"stderr", "only err"}, {"status", 3}});
  fx.fake.route("PUT", kActionRoute,
                [](const FakeRequest&, FakeState& s) { return FakeResponse::json(s.actionResponse); });
  auto quiet = fx.run({"stacks", "down"});
  EXPECT_EQ(quiet.exitCode, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "only err\ndorezuze: down exited with status 3\n");
}

// What the stack's engine said reaches the terminal escaped: no escape
// sequence, bell, carriage return, NUL, C1 control or bidi override of it
// acts; line ends and tabs stay.
TEST_F(Lifecycle, RemoteTextIsShownEscaped) {
  bind(1, 42);
  // The length 8 keeps the NUL, at which the literal would otherwise end. The `b` has its own
  // literal because `\xae` would take it in as another hex digit.
  const std::string hostile = std::string("a\x1b[2J\x07\r\0", 8) + "\xc2\x9b" + "\xe2\x80\xae" + "b\tc\nd";
  const std::string shown = "a\\x1b[2J\\x07\\r\\x00\\u009b\\u202eb\tc\nd";
  answer(json::Object{{"message", hostile}, {"stdout", hostile}, {"stderr", hostile}, {"status", 1}});
  auto r = fx.run({"stacks", "restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "[ok] " + shown + "\n");
  EXPECT_EQ(r.err, shown + "\n" + shown + "\ndorezuze: restart exited with status 1\n");
}

TEST_F(Lifecycle, StackIDOfAnotherProjectAsksAllCompanies) {
  bind(1, 42);
  auto r = fx.run({"stacks", "stop", "--stack-id", "77"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(actions(77), std::vector<std::string>{"stop"});
  EXPECT_FALSE(fx.fake.requests("GET", "/api-n/2/stacks/77").empty());

  // The bound stack named by flag keeps the target's company.
  fx.fake.clearRequests();
  // Records were cleared first, so the check below sees only this run's requests.
  ASSERT_EQ(fx.run({"stacks", "stop", "--stack-id", "42"}).exitCode, 0);
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty());
  EXPECT_EQ(fx.fake.lastRequest().path, "/api-n/1/stacks-actions/42/stop");
}

TEST_F(Lifecycle, NoStackInTarget) {
  auto r = fx.run({"stacks", "start"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "dorezuze: no stack found in .talvostate — pass --stack-id to specify one\n");
  EXPECT_TRUE(fx.fake.requests().empty());
}

TEST_F(Lifecycle, RetriesTwoGatewayTimeouts) {
  bind(1, 42);
  // The last argument limits the failures to two, so the third attempt gets through: three PUTs,
  // two pauses.
  fx.fake.fail("PUT", kActionRoute, 504, "gateway timeout", 2);
  auto r = fx.run({"stacks", "up"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err,
            "    [retry] Backend timed out, retrying (attempt 2/3)...\n"
            "    [retry] Backend timed out, retrying (attempt 3/3)...\n");
  EXPECT_EQ(r.out, "[ok] stack up finished\n");
  EXPECT_EQ(fx.fake.requests("PUT", "/api-n/1/stacks-actions/42/up").size(), 3u);
  // The pauses go through the context's clock: 5 s each, no real waiting.
  EXPECT_EQ(fx.clock->sleeps(),
            (std::vector<std::chrono::nanoseconds>{std::chrono::seconds(5), std::chrono::seconds(5)}));
}

TEST_F(Lifecycle, ThreeGatewayTimeoutsEndWithBlock) {
  bind(1, 42);
  fx.fake.fail("PUT", kActionRoute, 504, "gateway timeout", 3);
  auto r = fx.run({"stacks", "restart"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  // `rfind` with position 0 matches only at the start, making this a prefix check. Three attempts
  // give two retry lines, as none follows the last failure.
  EXPECT_EQ(r.err.rfind("    [retry] Backend timed out, retrying (attempt 2/3)...\n"
                        "    [retry] Backend timed out, retrying (attempt 3/3)...\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("Backend API timed out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The Talvo platform did not respond after 3 attempts."), std::string::npos) << r.err;
  EXPECT_EQ(fx.fake.requests("PUT", "/api-n/1/stacks-actions/42/restart").size(), 3u);
}

TEST_F(Lifecycle, OtherFailuresAreNotRetried) {
  bind(1, 42);
  // Only one failure is injected, so a retry would get past it; exit code 1 and the single PUT
  // both show that none was made.
  fx.fake.fail("PUT", kActionRoute, 502, "bad gateway", 1);
  auto r = fx.run({"stacks", "start"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find("[retry]"), std::string::npos) << r.err;
  EXPECT_EQ(fx.fake.requests("PUT", "/api-n/1/stacks-actions/42/start").size(), 1u);
}

}  // namespace
}  // namespace dz::testing
