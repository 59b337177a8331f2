// The image transfer against a real SSH server: the local engine and the
// remote `docker` are small scripts, so every path (success, a refused or
// dropped connection, a failing load, save or tag, hostile names) can be
// produced on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/error.hpp"
#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "support/transfer_support.hpp"

namespace dz::commands {
namespace {

using namespace dz::deploy;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using dz::testing::LocalEngine;
using dz::testing::SshdFixture;
using dz::testing::TransferContext;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The expected image bytes, compared with what the remote load stored. The repeated line is 17
// bytes long, so a lost or doubled block of 4096 bytes shifts the text and cannot go unnoticed.
// The last repeat is cut to fit: for n = 20, two lines make 34 bytes and the resize leaves 20.
std::string pattern(size_t n) {
  std::string s;
  while (s.size() < n) s += "0123456789abcdef\n";
  s.resize(n);
  return s;
}

// A file that does not exist reads as the empty string. tags() depends on this: where no remote
// tag command ran, there is no file, and the test expects "".
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the message instead of letting the exception out, so a test can compare it and then go
// on to look at the engine's calls and the output. If f succeeds, the placeholder text matches
// none of the expected messages.
std::string failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// The SSH server is shared by the whole suite, while the remote directory and the local engine are
// new for each test. Tests steer the remote docker script through small files in that directory
// and read back what it recorded there.
class TransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<SshdFixture>(); }
  static void TearDownTestSuite() { server.reset(); }

  void SetUp() override {
    // A fresh number for each test keeps the mode, tags and loaded files of an earlier test out of
    // this one.
    remote = server->dir() / ("remote-" + std::to_string(++counter));
    dz::testing::installRemoteDocker(*server, remote);
    setLoadLine("Loaded image: localhost/app:latest");
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // transfer starts.
  void setMode(const std::string& mode) const { std::ofstream(remote / "mode") << mode; }
  // The text may hold line breaks of its own, which makes the remote load print several lines.
  void setLoadLine(const std::string& line) const { std::ofstream(remote / "loadline") << line << "\n"; }
  std::string tags() const { return readFile(remote / "tags"); }

  void exportTo(TransferContext& t, const std::string& tag) const {
    deploy::exportImage(
        t.ctx, commands::stackSshTarget(t.ctx, t.cfg, server->host(), server->port(), server->user(), false), tag);
  }

  static std::unique_ptr<SshdFixture> server;
  static inline int counter = 0;
  fs::path remote;
  LocalEngine engine;
};
std::unique_ptr<SshdFixture> TransferTest::server;

TEST_F(TransferTest, StreamsTheImageRetagsItAndRemembersTheHostKey) {
  // The odd 17 bytes make the size no multiple of a power-of-two buffer, so the last read is a
  // short one.
  TransferContext t(*server, engine, 3 * 1024 * 1024 + 17);
  exportTo(t, "app:latest");
  EXPECT_EQ(readFile(remote / "loaded"), pattern(3 * 1024 * 1024 + 17));
  // Each tag command leaves two lines, source and then target. The loaded name is already one of
  // the two aliases, so one command is enough.
  EXPECT_EQ(tags(), "localhost/app:latest\napp:latest\n");
  EXPECT_EQ(t.out.str(), "Loaded image: localhost/app:latest\n");
  EXPECT_EQ(t.err.str(), "");  // no progress line off a terminal
  // The local engine is asked what it holds before the save starts.
  EXPECT_EQ(engine.calls(), "image inspect --format {{.Id}} {{.Size}} {{json .RootFS.Layers}} app:latest\nsave app:latest\n");
  // The configuration starts with no key for this address; the first successful connection stores
  // the one the server showed.
  EXPECT_EQ(t.cfg.SSH.KnownHostKeys[server->address()], server->hostKey());
  // The save child must have been waited for by the time the export returns.
  EXPECT_EQ(dz::testing::zombieChildren(), 0);
}

// An image ID equals neither alias, so both are tagged from it and four lines are recorded. A
// loaded name that is itself an alias is skipped as a target.
TEST_F(TransferTest, RetagFollowsWhatTheRemoteEngineReports) {
  struct Case {
    std::string line;
    std::string tag;
    std::string tags;
  } cases[] = {
      {"Loaded image ID: sha256:0a1b", "app:latest", "sha256:0a1b\napp:latest\nsha256:0a1b\nlocalhost/app:latest\n"},
      {"Loaded image: app:latest", "localhost/app:latest", "app:latest\nlocalhost/app:latest\n"},
      // the loaded name is the only alias: no second remote command
      {"Loaded image: registry.example/team/app:1", "registry.example/team/app:1", ""},
  };
  for (const auto& c : cases) {
    // The cases share one remote directory, and the last one expects no tags at all, so the record
    // of the case before has to go. Removing a file that is not there is no error.
    fs::remove(remote / "tags");
    setLoadLine(c.line);
    TransferContext t(*server, engine, 1000);
    exportTo(t, c.tag);
    EXPECT_EQ(tags(), c.tags) << c.line;
  }
}

TEST_F(TransferTest, HostileNamesReachTheRemoteEngineAsPlainWords) {
  const fs::path owned = remote / "owned";
  // The quote would end a quoted word, and ${IFS} gives the shell a separator without a space in
  // the name. If a shell evaluated either part, touch would create the file that is checked for
  // below.
  const std::string ref = "x';touch${IFS}" + owned.string() + ";'$(touch${IFS}" + owned.string() + ")";
  setLoadLine("Loaded image: " + ref);
  TransferContext t(*server, engine, 1000);
  exportTo(t, "app:latest");
  EXPECT_EQ(tags(), ref + "\napp:latest\n" + ref + "\nlocalhost/app:latest\n");
  EXPECT_FALSE(fs::exists(owned));
}

TEST_F(TransferTest, RemoteControlCharactersAreShownEscaped) {
  // The literal is split after \x9b and \xae because a hex escape takes in all hex digits that
  // follow: the 2 of "2J" and the e of "evil" would otherwise become part of it.
  setLoadLine(
      "\x1b]0;owned\x07\x1b[2J\tdone\xc2\x9b"
      "2J\xe2\x80\xae"
      "evil\nLoaded image: localhost/app:latest");
  TransferContext t(*server, engine, 1000);
  exportTo(t, "app:latest");
  EXPECT_EQ(t.out.str(), "\\x1b]0;owned\\x07\\x1b[2J\tdone\\u009b2J\\u202eevil\nLoaded image: localhost/app:latest\n");
  EXPECT_EQ(tags(), "localhost/app:latest\napp:latest\n");
}

// No engine call and no stored host key together show that the check comes before both the local
// inspect and the connection.
TEST_F(TransferTest, RefusesATagThatWouldReadAsAnOptionBeforeConnecting) {
  TransferContext t(*server, engine, 1000);
  EXPECT_EQ(failure([&] { exportTo(t, "--output=/tmp/x"); }), "invalid image reference \"--output=/tmp/x\"");
  EXPECT_EQ(engine.calls(), "");
  EXPECT_TRUE(t.cfg.SSH.KnownHostKeys.empty());
}

TEST_F(TransferTest, RemoteOutputWithoutALoadedLine) {
  setMode("noline");
  TransferContext t(*server, engine, 1000);
  EXPECT_EQ(failure([&] { exportTo(t, "app:latest"); }),
            "parse docker load output: could not find loaded image reference");
  // What the remote printed is still passed on, although no image name could be found in it.
  EXPECT_EQ(t.out.str(), "Getting image source signatures\n");
}

TEST_F(TransferTest, LoadThatEndsEarlyStopsTheSaveWithoutHanging) {
  setMode("early");
  // 64 MiB is far more than the pipes and socket buffers between the two ends hold, so the save
  // still has data to write when the load ends.
  TransferContext t(*server, engine, 64 * 1024 * 1024);
  const std::string why = failure([&] { exportTo(t, "app:latest"); });
  EXPECT_THAT(why, StartsWith("remote docker load: "));
  EXPECT_THAT(t.err.str(), HasSubstr("load failed: disk full"));
  EXPECT_EQ(dz::testing::zombieChildren(), 0);
}

TEST_F(TransferTest, ConnectionDroppedMidStream) {
  setMode("drop");
  TransferContext t(*server, engine, 64 * 1024 * 1024);
  const std::string why = failure([&] { exportTo(t, "app:latest"); });
  EXPECT_THAT(why, StartsWith("remote docker load: "));
  EXPECT_EQ(dz::testing::zombieChildren(), 0);
  // The prefix "remote docker load: " does not decide about a retry: an exit status means the
  // remote command did run, so trying the connection again is no answer.
  EXPECT_FALSE(isRetryableTransferError("remote docker load: remote command exited with status 1"));
}

TEST_F(TransferTest, FailingSaveIsReportedAfterTheLoad) {
  TransferContext t(*server, engine, 5000);
  // The fake save ends with this status. The failure must come out although the remote side may
  // have loaded what it was sent.
  t.ctx.env.set("FAKE_SAVE_STATUS", "3");
  EXPECT_EQ(failure([&] { exportTo(t, "app:latest"); }), "docker save wait: exit status 3");
}

TEST_F(TransferTest, FailingTagCarriesItsOutput) {
  setMode("tagfail");
  TransferContext t(*server, engine, 1000);
  EXPECT_EQ(failure([&] { exportTo(t, "app:latest"); }),
            "remote docker tag: remote command exited with status 1: tag exploded");
}

TEST_F(TransferTest, AChangedHostKeyIsRefusedAndNotRetried) {
  TransferContext t(*server, engine, 1000);
  // A different key is stored for the address beforehand, so the server's real key no longer
  // matches.
  t.cfg.SSH.KnownHostKeys[server->address()] =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOtherKeyOtherKeyOtherKeyOtherKeyOth";
  const std::string why = failure([&] {
    deploy::exportImageWithRetry(
        t.ctx, stackSshTarget(t.ctx, t.cfg, server->host(), server->port(), server->user(), false), "app:latest", 60s);
  });
  EXPECT_THAT(why, StartsWith("ssh dial: "));
  EXPECT_THAT(why, HasSubstr("host key mismatch"));
  // There were 60 seconds left for retries, yet no pause was made: the mismatch ends the export at
  // the first attempt. The empty call list below shows that no image was inspected or saved before
  // the host key was accepted.
  EXPECT_TRUE(t.clock->sleeps().empty());
  EXPECT_EQ(engine.calls(), "");
}

TEST_F(TransferTest, LoadFailureIsReturnedAtOnceWithoutRetry) {
  setMode("early");
  TransferContext t(*server, engine, 1000);
  const std::string why = failure([&] {
    deploy::exportImageWithRetry(
        t.ctx, stackSshTarget(t.ctx, t.cfg, server->host(), server->port(), server->user(), false), "app:latest", 60s);
  });
  EXPECT_THAT(why, StartsWith("remote docker load: "));
  EXPECT_THAT(t.out.str(), ::testing::Not(HasSubstr("SSH not ready")));
  EXPECT_TRUE(t.clock->sleeps().empty());
}

// A clock whose first pause brings the server up, as a waking machine would.
class StartOnSleepClock final : public Clock {
 public:
  explicit StartOnSleepClock(SshdFixture& server) : server_(server) {}
  std::chrono::system_clock::time_point now() override { return fake_.now(); }
  std::chrono::steady_clock::time_point monotonic() override { return fake_.monotonic(); }
  void sleep(std::chrono::nanoseconds d) override {
    fake_.sleep(d);
    // The check keeps a second pause from starting a server that is already up.
    if (!server_.running()) server_.start();
  }
  // Public so that the test can read the recorded pauses.
  dz::testing::FakeClock fake_;

 private:
  // Not owned: the server has to outlive the clock, so the test declares it first.
  SshdFixture& server_;
};

TEST(TransferRetryTest, RefusedFirstDialIsRetriedAfterFiveSeconds) {
  // This test stops its server, so it has one of its own instead of the suite's shared one.
  SshdFixture server;
  const fs::path remote = server.dir() / "remote";
  dz::testing::installRemoteDocker(server, remote);
  std::ofstream(remote / "loadline") << "Loaded image: localhost/app:latest\n";
  LocalEngine engine;
  TransferContext t(server, engine, 1000);
  auto clock = std::make_shared<StartOnSleepClock>(server);
  t.ctx.clock = clock;
  server.stop();
  // The target is built while the server is down. The server must therefore come back on the same
  // port for the second attempt to reach it.
  deploy::exportImageWithRetry(t.ctx, stackSshTarget(t.ctx, t.cfg, server.host(), server.port(), server.user(), false),
                               "app:latest", 60s);
  EXPECT_EQ(t.out.str(),
            "    SSH not ready yet (attempt 1, retrying in 5s)...\n"
            "Loaded image: localhost/app:latest\n");
  // Exactly one pause: the attempt after it succeeded.
  EXPECT_EQ(clock->fake_.sleeps(), std::vector<std::chrono::nanoseconds>{5s});
  EXPECT_EQ(readFile(remote / "loaded"), pattern(1000));
}

TEST(TransferRetryTest, GivesUpOnceTheWindowHasPassed) {
  SshdFixture server;
  LocalEngine engine;
  TransferContext t(server, engine, 1000);
  server.stop();
  const std::string why = failure([&] {
    deploy::exportImageWithRetry(
        t.ctx, stackSshTarget(t.ctx, t.cfg, server.host(), server.port(), server.user(), false), "app:latest", 10s);
  });
  // Once the window has passed, the error of the last dial comes out, without a text about the
  // retries around it.
  EXPECT_THAT(why, StartsWith("ssh dial: dial tcp " + server.address()));
  // Attempts at 0s, 5s and 10s; the one at 15s is past the window.
  EXPECT_EQ(t.out.str(),
            "    SSH not ready yet (attempt 1, retrying in 5s)...\n"
            "    SSH not ready yet (attempt 2, retrying in 5s)...\n"
            "    SSH not ready yet (attempt 3, retrying in 5s)...\n");
  EXPECT_EQ(engine.calls(), "");
}

}  // namespace
}  // namespace dz::commands
