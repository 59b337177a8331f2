// stacks ssh against a real OpenSSH server and the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "base/strings.hpp"
#include "support/shell_fixture.hpp"
#include "support/fake_clock.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;

// Adds to the shell fixture the seeding of one company with one stack. The `server` it works with
// is also used from lambdas that capture nothing, so it is not a member of the single test object.
class StackSSH : public ShellTest {
 protected:
  // Stores `ssh` in the stack record as given: an empty object makes a stack that has no endpoint
  // yet. The company and the stack get fixed names, so tests tell stacks apart by id.
  void seedStack(int64_t company, int64_t id, json::Value ssh, bool sleepy = false) {
    fx.fake.withState([&](FakeState& s) {
      s.addCompany(company, "Acme");
      s.addStack(company, json::Object{{"id", id}, {"name", "web"}, {"sleepy", sleepy}, {"ssh", std::move(ssh)}});
    });
  }
};

// ---- running commands ----

TEST_F(StackSSH, RemoteWordsAreQuotedAndRunInTheStackDirectory) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Each expected text is the working directory followed by one bracketed line per argument, which
  // exposes any splitting, expansion or loss on the way. `a b` must stay on one line, and the
  // empty last argument must still give `[]`. In the first case stack 9 does not exist, so
  // `--stack-id 9` can only pass if the client leaves it to the remote command.
  const Case cases[] = {
      // Everything after the first word belongs to the remote command.
      {{"stacks", "ssh", "showargs", "-la", "--stack-id", "9", "/"}, "pwd=/srv/stack\n[-la]\n[--stack-id]\n[9]\n[/]\n"},
      {{"stacks", "ssh", "--", "showargs", "-x"}, "pwd=/srv/stack\n[-x]\n"},
      // The client's own flags before it; shell syntax stays literal.
      {{"stacks", "ssh", "--target", "default", "showargs", "a b", "$(id)", "it's", ""},
       "pwd=/srv/stack\n[a b]\n[$(id)]\n[it's]\n[]\n"},
  };
  for (const auto& c : cases) {
    auto r = fx.run(c.args);
    EXPECT_EQ(r.exitCode, 0) << join(c.args, " ") << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << join(c.args, " ");
  }
}

TEST_F(StackSSH, RemoteExitStatusBecomesTheExitCode) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  // Status 1 is also what the client returns for its own errors, so the exact stderr matters here:
  // the remote text comes first, then the summary line, without the `dorezuze: ` prefix of a local
  // error.
  for (int status : {3, 7, 1}) {
    auto r = fx.run({"stacks", "ssh", "sh", "-c", "echo out; echo err >&2; exit " + std::to_string(status)});
    EXPECT_EQ(r.exitCode, status);
    EXPECT_EQ(r.out, "out\n");
    EXPECT_EQ(r.err, "err\nremote command exited with status " + std::to_string(status) + "\n");
  }
  auto ok = fx.run({"stacks", "ssh", "true"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
}

TEST_F(StackSSH, LocalInputReachesTheRemoteCommand) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  // `tr` ends only when its input ends, so this run finishes only if the end of the local input is
  // passed on as well as the text.
  auto r = fx.run({"stacks", "ssh", "tr", "a-z", "A-Z"}, "hello\nworld\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "HELLO\nWORLD\n");
}

TEST_F(StackSSH, ShellWithoutATerminalStartsInTheStackDirectory) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  // Input that is not a terminal is typed into the remote one.
  auto r = fx.run({"stacks", "ssh"}, "echo \"AT-$(pwd)\"\nexit 6\n");
  // The 6 comes from the typed `exit 6`, so a shell's last status is handed on just as a command's
  // is.
  EXPECT_EQ(r.exitCode, 6);
  // Only a part is compared, since a shell may print more than the answer to the typed command.
  EXPECT_THAT(r.out, HasSubstr("AT-/srv/stack"));
}

// ---- key, host key and endpoint ----

TEST_F(StackSSH, InstallsTheKeyRemembersTheHostKeyAndRefreshesTheTarget) {
  seedStack(1, 5, endpoint(server->user()));
  // The target starts with an outdated endpoint. The run can succeed only if the platform's record
  // is preferred to it, and the comparison with the server's host, port and user below shows that
  // the target was rewritten.
  bind(1, 5, R"(,"ssh":{"hostname":"old.example","port":2200,"username":"deploy"})");
  auto r = fx.run({"stacks", "ssh", "true"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  auto keys = fx.fake.withState([](FakeState& s) { return s.stackData[5].sshKeys; });
  // The size is asserted before the element is read, and it also rules out a key added twice.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], trimSpace(server->clientKey().PublicKeyAuthz));
  EXPECT_EQ(fx.readConfig().SSH.KnownHostKeys.at(knownName()), server->hostKey());
  auto target = state::LoadTargetFrom(fx.project().path() / ".talvostate");
  EXPECT_EQ(target->SSH, (state::SSH{server->host(), server->port(), server->user()}));

  // A second run finds the key installed and the host key known.
  fx.fake.clearRequests();
  auto again = fx.run({"stacks", "ssh", "true"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  // The request log was emptied after the first run, so an empty list here speaks of the second
  // run alone.
  EXPECT_TRUE(fx.fake.requests("POST", "/api-n/1/stacks/5/ssh-keys").empty());
}

TEST_F(StackSSH, TargetEndpointIsUsedWhenThePlatformHasNone) {
  seedStack(1, 5, json::Object{});
  // The target gives a host and a port but no username, and the connection must still succeed with
  // that.
  bind(1, 5, R"(,"ssh":{"hostname":")" + server->host() + R"(","port":)" + std::to_string(server->port()) + "}");
  auto r = fx.run({"stacks", "ssh", "showargs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "pwd=/srv/stack\n");
}

TEST_F(StackSSH, ChangedHostKeyIsRefusedUnlessInsecure) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  const std::string stale = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk9TzQzHb6WkNq1Nkzm1B3zWl0hBRXD0kTnTt0Q9pX0";
  // The wrong key is recorded under the same name the client looks up, and before the first
  // connection. Without an entry the client would simply remember the server's key, as the
  // installation test shows.
  config::Update(fx.env(), [&](config::Config& c) { c.SSH.KnownHostKeys[knownName()] = stale; });

  auto refused = fx.run({"stacks", "ssh", "true"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr("host key mismatch for " + knownName()));
  // The refusal has to name the flag that gets past it, which the next run then uses.
  EXPECT_THAT(refused.err, HasSubstr("--insecure-skip-host-key"));

  auto insecure = fx.run({"stacks", "ssh", "--insecure-skip-host-key", "true"});
  EXPECT_EQ(insecure.exitCode, 0) << insecure.err;
  // Skipping the check must not replace the recorded key; otherwise one insecure run would make
  // later runs accept the new key without a word.
  EXPECT_EQ(fx.readConfig().SSH.KnownHostKeys.at(knownName()), stale);
}

// ---- choosing the stack ----

TEST_F(StackSSH, StackIDOfAnotherCompanyIsFoundAcrossCompanies) {
  // Stack 8 exists in the second company only, and no target is bound, so its company has to be
  // found by searching.
  fx.fake.withState([&](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
    s.addStack(1, json::Object{{"id", 4}, {"name", "a"}});
    s.addStack(2, json::Object{{"id", 8}, {"name", "b"}, {"ssh", endpoint()}});
  });
  // No project here at all.
  auto r = fx.run({"stacks", "ssh", "--stack-id", "8", "showargs", "x"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "pwd=/srv/stack\n[x]\n");
  // The company is part of the request path, so this shows that the search ended at company 2 and
  // not at the first one listed.
  EXPECT_EQ(fx.fake.requests("POST", "/api-n/2/stacks/8/ssh-keys").size(), 1u);
}

TEST_F(StackSSH, StackIDOfTheTargetUsesItsCompanyWithoutAsking) {
  fx.fake.withState([&](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addCompany(2, "Beta");
    s.addStack(2, json::Object{{"id", 8}, {"name", "b"}, {"ssh", endpoint()}});
  });
  // The binding already holds the pair 2 and 8. As `--stack-id` names the same stack, its company
  // is known, and neither the companies nor the stacks of company 1 may be listed.
  bind(2, 8);
  auto r = fx.run({"stacks", "ssh", "--stack-id", "8", "true"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/companies").empty());
  EXPECT_TRUE(fx.fake.requests("GET", "/api-n/1/stacks").empty());
}

TEST_F(StackSSH, RefusalsBeforeConnecting) {
  fx.fake.withState([&](FakeState& s) {
    s.addCompany(1, "Acme");
    s.addStack(1, json::Object{{"id", 5}, {"name", "web"}});
  });
  struct Case {
    std::string state;
    std::vector<std::string> args;
    std::string err;
  };
  // The first target has a company but no stack. The second has a stack, but neither its record
  // nor the target holds an endpoint, so there is nothing to dial.
  const Case cases[] = {
      {R"({"service":"stack","targets":{"default":{"company_id":1}}})",
       {"stacks", "ssh"},
       "dorezuze: no stack in .talvostate. Run 'dorezuze stacks push' first or pass --stack-id\n"},
      {R"({"service":"stack","targets":{"default":{"company_id":1,"stack_id":5}}})",
       {"stacks", "ssh", "true"},
       "dorezuze: stack has no SSH endpoint yet\n"},
  };
  for (const auto& c : cases) {
    fx.project().write(".talvostate", c.state);
    auto r = fx.run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    // The whole of stderr is compared, so no other notice may appear before the refusal.
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(StackSSH, KeyInstallationFailureIsReported) {
  seedStack(1, 5, endpoint());
  bind(1, 5);
  // The installed keys are listed before one is added. A 403 on that listing must stop the
  // command, and the message names both the outer step and the inner one that failed.
  fx.fake.fail("GET", "/api-n/1/stacks/5/ssh-keys", 403, R"({"error":"forbidden"})");
  auto r = fx.run({"stacks", "ssh", "true"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("dorezuze: add ssh key: list ssh keys: "));
}

// ---- sleepy stacks ----

// A clock that takes no real time and brings the server up once the
// stack's machine has "booted".
class BootingClock final : public Clock {
 public:
  // `boot` runs inside the `sleep` call that reaches `bootTime`. A boot time longer than the wait
  // limit therefore models a machine that does not come up.
  BootingClock(std::chrono::seconds bootTime, std::function<void()> boot)
      : bootTime_(bootTime), boot_(std::move(boot)) {}
  std::chrono::system_clock::time_point now() override { return inner_.now(); }
  std::chrono::steady_clock::time_point monotonic() override { return inner_.monotonic(); }
  // Fake time moves first and is compared afterwards. With a boot time of 12 s and sleeps of 5 s
  // the sums are 5, 10 and 15, so the server starts during the third sleep and the following dial
  // finds it. `booted_` is set before the call, so later sleeps don't start the server again.
  void sleep(std::chrono::nanoseconds d) override {
    inner_.sleep(d);
    if (!booted_ && inner_.elapsed() >= bootTime_) {
      booted_ = true;
      boot_();
    }
  }
  std::vector<std::chrono::nanoseconds> sleeps() const { return inner_.sleeps(); }
  std::chrono::nanoseconds elapsed() const { return inner_.elapsed(); }

 private:
  FakeClock inner_;
  std::chrono::seconds bootTime_;
  std::function<void()> boot_;
  bool booted_ = false;
};

class SleepyStack : public StackSSH {
 protected:
  // Runs in the same environment and project as `fx.run`, but with the caller's clock. The test
  // keeps its own shared pointer and reads the recorded sleeps after the command has ended.
  CommandResult runWith(const std::shared_ptr<Clock>& clock, const std::vector<std::string>& args) {
    CommandSetup setup;
    setup.env = fx.env();
    setup.cwd = fx.project().path();
    setup.clock = clock;
    return runCommand(args, setup);
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  static constexpr const char* kWaiting = "Waiting for sleepy stack SSH to become ready...\n";
};

TEST_F(SleepyStack, WaitsForTheMachineUnderMaintenanceAndOpensTheShell) {
  // The first record has no endpoint yet; waking gives it one.
  seedStack(1, 5, json::Object{}, true);
  bind(1, 5);
  // The route keeps the maintenance flag in the fake's state, where the end of the test reads it,
  // and gives the stack an endpoint only on enabling. The client must therefore read the record
  // again after waking the stack.
  fx.fake.route("POST", "/api-n/{company}/stacks/{stack}/maintenance", [](const FakeRequest& r, FakeState& s) {
    bool enabled = r.req.json().find("enabled")->asBool();
    s.stackData[5].maintenance = enabled;
    if (enabled) s.findStack(1, 5)->set("ssh", endpoint());
    return FakeResponse::json(json::Object{{"enabled", enabled}});
  });
  server->stop();
  // Twelve seconds lie between the dials at 10 and 15, so exactly three dials fail before one
  // succeeds.
  auto clock = std::make_shared<BootingClock>(std::chrono::seconds(12), [] { server->start(); });

  auto r = runWith(clock, {"stacks", "ssh", "showargs", "up"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "pwd=/srv/stack\n[up]\n");
  // Dials at 0, 5, 10 and 15 seconds.
  EXPECT_EQ(count(r.err, kWaiting), 3u) << r.err;
  EXPECT_EQ(clock->sleeps(), std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(5)));
  EXPECT_THAT(r.err, HasSubstr("Enabling maintenance mode to wake the sleepy stack and keep it running.\n"));
  EXPECT_THAT(r.err, HasSubstr("Maintenance mode disabled; automatic sleeping is restored.\n"));
  // The flag was set when the stack was woken, so false here means that the release reached the
  // platform and was not merely announced.
  EXPECT_FALSE(fx.fake.withState([](FakeState& s) { return s.stackData[5].maintenance; }));
  // The endpoint that waking produced is the one remembered.
  auto target = state::LoadTargetFrom(fx.project().path() / ".talvostate");
  EXPECT_EQ(target->SSH.Port, server->port());
}

TEST_F(SleepyStack, GivesUpAfterTheWaitLimitAndStillReleases) {
  seedStack(1, 5, endpoint(), true);
  bind(1, 5);
  server->stop();
  // An hour is far beyond the wait limit, so the boot function is not reached and may be empty.
  auto clock = std::make_shared<BootingClock>(std::chrono::hours(1), [] {});
  auto r = runWith(clock, {"stacks", "ssh", "true"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("dial tcp " + knownName()));
  EXPECT_GE(clock->elapsed(), std::chrono::seconds(180));
  // The last sleep may run past the 180 s limit by at most one step of 5 s.
  EXPECT_LE(clock->elapsed(), std::chrono::seconds(185));
  // One notice belongs to each sleep; a failed last dial must not announce a further wait.
  EXPECT_EQ(count(r.err, kWaiting), clock->sleeps().size());
  EXPECT_THAT(r.err, HasSubstr("Maintenance mode disabled; automatic sleeping is restored.\n"));
}

TEST_F(SleepyStack, ChangedHostKeyIsNotWaitedFor) {
  seedStack(1, 5, endpoint(), true);
  bind(1, 5);
  config::Update(fx.env(), [&](config::Config& c) {
    c.SSH.KnownHostKeys[knownName()] =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHk9TzQzHb6WkNq1Nkzm1B3zWl0hBRXD0kTnTt0Q9pX0";
  });
  // The server is up in this test, so the clock has nothing to boot and only records whether
  // anyone slept.
  auto clock = std::make_shared<BootingClock>(std::chrono::hours(1), [] {});
  auto r = runWith(clock, {"stacks", "ssh", "true"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("host key mismatch"));
  // A mismatch would not go away by waiting, so it must end the command on the first dial.
  EXPECT_EQ(count(r.err, kWaiting), 0u);
  EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(SleepyStack, ReleaseFailureIsJoinedToTheRemoteStatus) {
  seedStack(1, 5, endpoint(), true);
  bind(1, 5);
  // Enabling succeeds, switching off is refused.
  fx.fake.route("POST", "/api-n/{company}/stacks/{stack}/maintenance", [](const FakeRequest& r, FakeState&) {
    // One route serves both directions, and the `enabled` field of the request tells them apart.
    bool enabled = r.req.json().find("enabled")->asBool();
    if (!enabled) return FakeResponse::error(409, "busy");
    return FakeResponse::json(json::Object{{"enabled", true}});
  });
  auto r = fx.run({"stacks", "ssh", "sh", "-c", "exit 4"});
  // The remote status wins over the failed release: 4 is returned and not the client's own 1,
  // while the release error is still appended to stderr.
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_THAT(r.err, HasSubstr("remote command exited with status 4\ndisable stack maintenance: "));
  EXPECT_THAT(r.err, HasSubstr("; disable it in admin or wait for the last 15-minute lease to expire"));
}

}  // namespace
}  // namespace dz::testing
