// stacks logs: frames as they arrive, the idle limit without
// --follow, no limit with it, and Ctrl+C/SIGTERM ending the stream, both in
// process and with the built binary as a child process.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "commands/stacks/logs.hpp"
#include "config/config.hpp"
#include "commands/stacks/stack_fixture.hpp"
#include "support/binary_child.hpp"
#include "support/silent_listener.hpp"

extern char** environ;

namespace dz::testing {
namespace {

// Frames the fake may send: frame i goes out only once release(i) was
// called, so a test knows exactly what was sent when it looks.
class FrameGate {
 public:
  void release(int upTo) {
    std::lock_guard lock(mu_);
    allowed_ = std::max(allowed_, upTo);
  }
  bool allows(int i) {
    std::lock_guard lock(mu_);
    return i <= allowed_;
  }

 private:
  std::mutex mu_;
  int allowed_ = 0;
};

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLogRoute = "/api-n/{company}/stacks/{stack}/logs/stream";

std::string frame(const std::string& stream, const std::string& line) {
  return json::write(json::Object{{"stream", stream}, {"line", line}});
}

class Logs : public StackTest {
 protected:
  Logs() {
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 42}, {"name", "shop"}});
    });
    bind(1, 42);
  }
  void lines(std::vector<std::string> l, bool stayOpen) {
    fx.fake.withState([&](FakeState& s) {
      s.stackData[42].logLines = std::move(l);
      s.stackData[42].logsStayOpen = stayOpen;
    });
  }
  // A stream that sends `count` frames "line N", each once the gate
  // allows it, then stays open and silent.
  void gatedStream(int count, std::shared_ptr<FrameGate> gate) {
    fx.fake.route("GET", kLogRoute, [=](const FakeRequest&, FakeState&) {
      FakeResponse res;
      res.contentType = "application/x-ndjson";
      res.stream = [=](FakeStream& out) {
        for (int i = 1; i <= count; ++i) {
          while (!gate->allows(i))
            if (!out.wait(10ms)) return;
          if (!out.write(frame("stdout", "line " + std::to_string(i)) + "\n")) return;
        }
        while (out.wait(100ms)) {
        }
      };
      return res;
    });
  }
  // A stream that sends `count` frames "line N", one every `every`, then
  // stays open and silent; `sent` counts the frames written.
  void slowStream(int count, std::chrono::milliseconds every, std::shared_ptr<std::atomic<int>> sent,
                  std::chrono::milliseconds pauseBeforeLast = 0ms) {
    fx.fake.route("GET", kLogRoute, [=](const FakeRequest&, FakeState&) {
      FakeResponse res;
      res.contentType = "application/x-ndjson";
      res.stream = [=](FakeStream& out) {
        for (int i = 1; i <= count; ++i) {
          if (i == count && pauseBeforeLast.count() > 0 && !out.wait(pauseBeforeLast)) return;
          if (!out.write(frame("stdout", "line " + std::to_string(i)) + "\n")) return;
          sent->fetch_add(1);
          if (!out.wait(every)) return;
        }
        while (out.wait(100ms)) {
        }
      };
      return res;
    });
  }
};

// ---- printLogLine ----

TEST(PrintLogLine, FramesAndRawLines) {
  std::ostringstream out, err;
  Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  commands::stacks::printLogLine(ctx, R"({"stream":"stdout","line":"hello"})");
  commands::stacks::printLogLine(ctx, R"({"stream":"stderr","line":"oops"})");
  commands::stacks::printLogLine(ctx, R"({"stream":"STDERR","line":"not stderr"})");
  commands::stacks::printLogLine(ctx, R"({"line":"no stream"})");
  commands::stacks::printLogLine(ctx, "plain text, not JSON");
  commands::stacks::printLogLine(ctx, R"([1,2])");
  commands::stacks::printLogLine(ctx, R"({"stream":"stderr","line":5})");
  commands::stacks::printLogLine(ctx, "");
  EXPECT_EQ(out.str(),
            "hello\nnot stderr\nno stream\nplain text, not JSON\n[1,2]\n{\"stream\":\"stderr\",\"line\":5}\n\n");
  EXPECT_EQ(err.str(), "oops\n");
}

// Log lines are the services' own text: terminal controls in them are
// shown escaped, tabs kept.
TEST(PrintLogLine, ControlsAreEscapedTabsKept) {
  std::ostringstream out, err;
  Context ctx;
  ctx.out = &out;
  ctx.err = &err;
  commands::stacks::printLogLine(ctx, frame("stdout", "a\tb\x1b]0;title\x07\rX"));
  commands::stacks::printLogLine(ctx, "raw\x1b[2J\tline");
  commands::stacks::printLogLine(ctx, frame("stderr", std::string("nul\0", 4) + "\xe2\x80\xae"));
  EXPECT_EQ(out.str(), "a\tb\\x1b]0;title\\x07\\rX\nraw\\x1b[2J\tline\n");
  EXPECT_EQ(err.str(), "nul\\x00\\u202e\n");
}

// ---- in process ----

// A server that takes the connection but never sends the answer's headers
// ends the command after the request time-out, on the context's clock,
// with or without --follow.
TEST_F(Logs, HeadersThatNeverComeTimeOut) {
  SilentListener listener;
  const std::string base = listener.baseURL();
  config::Update(fx.env(), [&](config::Config& c) { c.BaseURL = base; });
  for (const char* follow : {"--follow=false", "--follow"}) {
    const auto before = fx.clock->elapsed();
    auto running = std::async(std::launch::async, [&] { return fx.run({"stacks", "logs", follow}); });
    // Time passes only as the test moves the clock; the command ends once
    // it has moved past the limit, however long that takes here.
    while (running.wait_for(10ms) != std::future_status::ready) fx.clock->advance(5s);
    auto r = running.get();
    EXPECT_EQ(r.exitCode, 1) << follow;
    EXPECT_EQ(r.err, "dorezuze: GET " + base +
                         "/api-n/1/stacks/42/logs/stream?tail=100: timed out after 60s waiting for the answer\n")
        << follow;
    EXPECT_GE(fx.clock->elapsed() - before, 60s);
  }
}

TEST_F(Logs, WithoutFollowPrintsThenStopsWhenIdle) {
  lines({frame("stdout", "web started"), frame("stderr", "warning: x"), "raw line"}, true);
  auto start = Clock::now();
  auto r = fx.run({"stacks", "logs"});
  auto took = Clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "web started\nraw line\n");
  EXPECT_EQ(r.err, "warning: x\n");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6s);
  auto req = fx.fake.lastRequest();
  EXPECT_EQ(req.path, "/api-n/1/stacks/42/logs/stream");
  EXPECT_EQ(req.query("tail"), std::optional<std::string>("100"));
  EXPECT_FALSE(req.query("since"));
}

TEST_F(Logs, QuietStackSaysSoAfterTwoSeconds) {
  lines({}, true);
  auto start = Clock::now();
  auto r = fx.run({"stacks", "logs", "--tail", "0", "--since", "5m"});
  auto took = Clock::now() - start;
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No log output received.\n");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 6s);
  auto req = fx.fake.lastRequest();
  EXPECT_EQ(req.rawQuery, "since=5m");
}

TEST_F(Logs, NoQueryWithoutSinceAndTail) {
  lines({frame("stdout", "a")}, false);
  auto r = fx.run({"stacks", "logs", "--tail", "0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "a\n");
  EXPECT_FALSE(fx.fake.lastRequest().hasQuery);
}

TEST_F(Logs, StreamEndingEndsTheCommand) {
  lines({frame("stdout", "one"), frame("stdout", "two")}, false);
  auto start = Clock::now();
  auto r = fx.run({"stacks", "logs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_LT(Clock::now() - start, 1500ms);

  auto f = fx.run({"stacks", "logs", "-f", "--tail", "5", "--since", "2006-01-02T15:04:05Z"});
  ASSERT_EQ(f.exitCode, 0) << f.err;
  EXPECT_EQ(f.out, "one\ntwo\n");
  EXPECT_EQ(fx.fake.lastRequest().rawQuery, "since=2006-01-02T15%3A04%3A05Z&tail=5");

  lines({}, false);
  auto empty = fx.run({"stacks", "logs", "--follow"});
  ASSERT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.err, "No log output received.\n");
}

TEST_F(Logs, ManyLinesPassTheQueueInOrder) {
  std::vector<std::string> many;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    many.push_back(frame("stdout", "n" + std::to_string(i)));
    expected += "n" + std::to_string(i) + "\n";
  }
  lines(many, false);
  auto r = fx.run({"stacks", "logs"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, expected);
}

TEST_F(Logs, OverlongLineIsAnError) {
  lines({frame("stdout", "ok"), std::string(70 * 1024, 'x')}, false);
  for (const char* follow : {"--follow=false", "--follow"}) {
    auto r = fx.run({"stacks", "logs", follow});
    EXPECT_EQ(r.exitCode, 1) << follow;
    EXPECT_EQ(r.out, "ok\n");
    EXPECT_NE(r.err.find("line longer than 65536 bytes"), std::string::npos) << r.err;
  }
}

TEST_F(Logs, RefusedStreamIsAnAPIError) {
  fx.fake.fail("GET", kLogRoute, 403, R"({"error":"forbidden"})");
  auto r = fx.run({"stacks", "logs"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("403"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Logs, CompanyAndStackResolution) {
  fx.fake.withState([](FakeState& s) {
    s.addCompany(2, "Beta");
    s.addStack(2, json::Object{{"id", 77}, {"name", "other"}});
    s.stackData[77].logLines = {frame("stdout", "from 77")};
  });
  // The target's company is taken even for a flag stack.
  auto withTarget = fx.run({"stacks", "logs", "--stack-id", "77"});
  EXPECT_EQ(withTarget.exitCode, 1);
  EXPECT_NE(withTarget.err.find("404"), std::string::npos) << withTarget.err;
  auto withCompany = fx.run({"stacks", "logs", "--stack-id", "77", "--company-id", "2"});
  ASSERT_EQ(withCompany.exitCode, 0) << withCompany.err;
  EXPECT_EQ(withCompany.out, "from 77\n");

  // Unbound: the stack is looked for in every company.
  std::filesystem::remove(fx.project().path() / ".talvostate");
  auto unbound = fx.run({"stacks", "logs"});
  EXPECT_EQ(unbound.err, "dorezuze: no stack found in .talvostate — pass --stack-id to specify one\n");
  auto searched = fx.run({"stacks", "logs", "--stack-id", "77"});
  ASSERT_EQ(searched.exitCode, 0) << searched.err;
  EXPECT_EQ(searched.out, "from 77\n");
}

// The watcher is installed before the stream is requested, so once the
// fake has sent a frame a SIGINT to this process reaches it.
TEST_F(Logs, InterruptInProcessEndsFollowQuietly) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  slowStream(3, 50ms, sent);
  auto running = std::async(std::launch::async, [&] { return fx.run({"stacks", "logs", "--follow"}); });
  auto deadline = Clock::now() + 10s;
  while (sent->load() < 3 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sent->load(), 3);
  std::this_thread::sleep_for(300ms);  // longer than nothing, shorter than any limit
  auto signalled = Clock::now();
  ::kill(::getpid(), SIGINT);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_LT(Clock::now() - signalled, 2s);
  auto r = running.get();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "line 1\nline 2\nline 3\n");
  EXPECT_EQ(r.err, "");
  // The previous disposition is back.
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

TEST_F(Logs, TerminationInProcessEndsIdleWaitQuietly) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  slowStream(1, 10ms, sent);
  auto running = std::async(std::launch::async, [&] { return fx.run({"stacks", "logs"}); });
  auto deadline = Clock::now() + 10s;
  while (sent->load() < 1 && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  ::kill(::getpid(), SIGTERM);
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  auto r = running.get();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "line 1\n");
  EXPECT_EQ(r.err, "");
}

// ---- the built binary ----

using Child = BinaryChild;

// Frames arrive one by one (the binary prints each at once: the next one
// is released only after the previous was seen), then a silence longer
// than the idle limit does not end --follow; SIGINT does, promptly, with
// everything delivered printed and no error text.
TEST_F(Logs, BinaryFollowEndsOnSIGINT) {
  auto gate = std::make_shared<FrameGate>();
  gatedStream(4, gate);
  Child child({"stacks", "logs", "--follow"}, fx.env(), fx.project().path());

  gate->release(1);
  ASSERT_TRUE(child.pumpUntil([&] { return child.out == "line 1\n"; }, 10s)) << child.out << child.err;
  gate->release(3);
  ASSERT_TRUE(child.pumpUntil([&] { return child.out == "line 1\nline 2\nline 3\n"; }, 10s)) << child.out;
  // The child's idle limit runs on the real clock: let more than it pass.
  std::this_thread::sleep_for(2500ms);
  EXPECT_EQ(child.out, "line 1\nline 2\nline 3\n");
  gate->release(4);
  ASSERT_TRUE(child.pumpUntil([&] { return child.out == "line 1\nline 2\nline 3\nline 4\n"; }, 10s))
      << child.out << child.err;

  auto signalled = Clock::now();
  child.signal(SIGINT);
  int code = child.wait(5s);
  EXPECT_LT(Clock::now() - signalled, 2s);
  EXPECT_EQ(code, 0) << child.err;
  EXPECT_EQ(child.out, "line 1\nline 2\nline 3\nline 4\n");
  EXPECT_EQ(child.err, "");
}

// On a terminal, the line that the terminal's ^C echo started is ended, so
// the shell's prompt starts on a new line; piped output gets nothing.
TEST_F(Logs, BinaryFollowEndsTheInterruptedLineOnATerminal) {
  auto gate = std::make_shared<FrameGate>();
  gatedStream(1, gate);
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  Child child({"stacks", "logs", "--follow"}, fx.env(), fx.project().path(), slave);
  ::close(slave);
  gate->release(1);
  ASSERT_TRUE(child.pumpUntil([&] { return child.out == "line 1\n"; }, 10s)) << child.out;
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(5s), 0);
  std::string shown;
  char buf[256];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    shown.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  EXPECT_EQ(shown, "\r\n");
  EXPECT_EQ(child.out, "line 1\n");
}

TEST_F(Logs, BinaryWithoutFollowEndsOnSIGTERM) {
  auto sent = std::make_shared<std::atomic<int>>(0);
  // Frames every second keep the idle limit from ending the stream.
  slowStream(30, 1000ms, sent);
  Child child({"stacks", "logs"}, fx.env(), fx.project().path());
  ASSERT_TRUE(child.pumpUntil([&] { return child.out == "line 1\nline 2\n"; }, 10s)) << child.out << child.err;
  child.signal(SIGTERM);
  int code = child.wait(5s);
  EXPECT_EQ(code, 0) << child.err;
  EXPECT_EQ(child.out.rfind("line 1\nline 2\n", 0), 0u) << child.out;
  EXPECT_EQ(child.out.back(), '\n');
  EXPECT_EQ(child.err, "");
}

}  // namespace
}  // namespace dz::testing
