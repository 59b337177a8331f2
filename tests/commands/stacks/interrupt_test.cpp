// The built binary pushing to a stack, interrupted: Ctrl+C while the image
// is streaming to a sleepy stack switches maintenance off once and ends the
// process with 130 (143 for SIGTERM, 129 for SIGHUP); an interrupted build
// leaves no engine process behind.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>

#include "commands/stacks/push_fixture.hpp"
#include "deploy/image_archive.hpp"
#include "deploy/stack_layers.hpp"
#include "support/binary_child.hpp"

namespace dz::testing {
namespace {

// Whether the process is gone (or a zombie nobody reaped yet).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return true;
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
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

// A stack whose engine (Docker 20.10 on its own store) already holds the
// image's base layer: the push sends a partial archive, gzip-compressed,
// and is interrupted while that is under way, either mid-stream (the save
// has written half of the top layer and holds its output open) or once the
// stream has ended and the stack is loading it (the save has closed its
// output but still runs). Either way the command exits with the signal's
// status, switches maintenance off once, sends and loads nothing more, and
// leaves no save behind. The remote load is not the command's child:
// mid-stream it fails once its stream breaks off and the connection
// closes; while loading it holds until the test (or the end of the sshd
// fixture) lets it go.
class PartialPushInterrupt : public PushTest {
 protected:
  PartialPushInterrupt() {
    setStack("sleepy", true);
    // The top layer does not compress, so the compressor passes it on as
    // it comes and its header reaches the stack mid-stream.
    const std::string base(64 << 10, 'b');
    std::string app(1 << 20, '\0');
    std::mt19937 gen(27);
    for (auto& c : app) c = static_cast<char>(gen());
    baseFile = hex(deploy::sha256Digest(base)) + ".tar";
    appFile = hex(deploy::sha256Digest(app)) + ".tar";
    const std::string baseID = deploy::sha256Digest(base), appID = deploy::sha256Digest(app);
    const std::string config = R"({"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":[")" +
                               baseID + R"(",")" + appID + R"("]}})";
    const std::string imageID = deploy::sha256Digest(config);
    baseSize = base.size();
    appSize = app.size();
    archive = entry(baseFile, base);
    const size_t appAt = archive.size();
    archive += entry(appFile, app);
    archive += entry(hex(imageID) + ".json", config);
    archive +=
        entry("manifest.json", R"([{"Config":")" + hex(imageID) + R"(.json","RepoTags":["app:latest"],"Layers":[")" +
                                   baseFile + R"(",")" + appFile + R"("]}])");
    archive += std::string(1024, '\0');
    halfway = appAt + 512 + app.size() / 2;

    // The local engine: `image inspect` gives the image's ID, size and
    // layers; `save` records its pid, writes the archive held in
    // <engine>/archive, and stays running (with its output open when
    // <engine>/hold-output exists).
    const std::string e = engine.path().string();
    engine.write("docker",
                 "#!/bin/sh\n"
                 "case \"$1\" in\n"
                 "  info|build) exit 0 ;;\n"
                 "  image) [ \"$2\" = inspect ] || exit 1; echo '" +
                     imageID + " " + std::to_string(base.size() + app.size()) + " [\"" + baseID + "\",\"" + appID +
                     "\"]' ;;\n"
                     "  save) echo $$ > '" +
                     e + "/save-pid'; cat '" + e + "/archive'\n    [ -e '" + e +
                     "/hold-output' ] && exec sleep 300 2>/dev/null\n    exec sleep 300 >/dev/null 2>&1 ;;\n"
                     "  *) exit 1 ;;\n"
                     "esac\n");
    std::filesystem::permissions(engine / "docker", std::filesystem::perms::owner_all);

    // The stack's engine answers the probe with one image made of the
    // base layer. Each load counts itself in <dir>/loads and works in the
    // directory named by <dir>/case: it records the pid of the sshd
    // process that serves its connection, keeps its raw stream and the
    // stream decompressed as it comes, fails at once when the stream
    // breaks off (as a real engine's does), and otherwise holds until
    // released.
    const std::string d = sshd.dir().string();
    sshd.addScript("docker",
                   "#!/bin/sh\n"
                   "d='" +
                       d +
                       "'\n"
                       "case \"$1\" in\n"
                       "  --version) echo 'Docker version 20.10.24+dfsg1, build 297e128' ;;\n"
                       "  info) echo 'server: 20.10.24+dfsg1'; echo 'driver: [[\"Backing Filesystem\",\"extfs\"]]' ;;\n"
                       "  image) case \"$2 $*\" in\n"
                       "    ls*) echo sha256:" +
                       std::string(64, '1') +
                       " ;;\n"
                       "    inspect*layers:*) echo 'layers: [\"" +
                       baseID +
                       "\"]' ;;\n"
                       "    *) exit 1 ;;\n"
                       "    esac ;;\n"
                       "  load) echo load >> \"$d/loads\"; c=\"$d/$(cat \"$d/case\")\"\n"
                       "    p=$$; while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != sshd ]; do\n"
                       "      p=$(sed 's/.*) //' /proc/$p/stat | cut -d' ' -f2); done; echo \"$p\" > \"$c/session\"\n"
                       "    if ! tee \"$c/stream\" | gzip -dc > \"$c/archive\" 2>/dev/null; then\n"
                       "      echo 'Error: unexpected EOF' >&2; exit 1; fi\n"
                       "    touch \"$c/ended\"\n"
                       "    i=0; while [ ! -e \"$d/release\" ] && [ ! -e \"$c/release\" ] && [ $i -lt 600 ]; do\n"
                       "      sleep 0.05; i=$((i+1)); done ;;\n"
                       "  *) exit 1 ;;\n"
                       "esac\n");
  }
  ~PartialPushInterrupt() override { std::ofstream(sshd.dir() / "release") << ""; }

  static std::string hex(const std::string& digest) { return digest.substr(7); }
  // A tar entry: header, data, padding to the block.
  static std::string entry(const std::string& name, const std::string& data) {
    return deploy::tarHeader(name, data.size()) + data + std::string((512 - data.size() % 512) % 512, '\0');
  }

  std::string archive, baseFile, appFile;  // the layers' files are named by their digests
  size_t baseSize = 0, appSize = 0;
  size_t halfway = 0;  // an offset inside the top layer's data
};

TEST_F(PartialPushInterrupt, EndsTheSaveReleasesTheLeaseAndSendsNothingMore) {
  struct Case {
    std::string name;
    bool midStream;
    int sig, code;
  };
  for (const Case& c : {Case{"loading", false, SIGINT, 130}, Case{"mid-stream", true, SIGTERM, 143}}) {
    SCOPED_TRACE(c.name);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's runtime holds an asynchronous signal back
    // while the thread waits in a call it does not count as blocking (read,
    // for the save's stream mid-stream), so the interrupt would only arrive
    // once the save ended.
    if (c.midStream) GTEST_SKIP() << "signals are deferred under the thread sanitizer";
#endif
    const std::filesystem::path at = sshd.dir() / c.name;
    std::filesystem::create_directory(at);
    std::ofstream(sshd.dir() / "case") << c.name;
    std::filesystem::remove(sshd.dir() / "loads");
    std::filesystem::remove(engine / "save-pid");
    std::filesystem::remove(engine / "hold-output");
    if (c.midStream) std::ofstream(engine / "hold-output") << "";
    engine.write("archive", c.midStream ? archive.substr(0, halfway) : archive);
    fx.fake.clearRequests();

    BinaryChild child({"stacks", "push", "--no-input"}, env(), fx.project().path());
    pid_t save = 0;
    auto saveStarted = [&] {
      std::ifstream in(engine / "save-pid");
      return bool(in >> save);
    };
    // Mid-stream: the top layer's header has reached the stack. Loading:
    // the whole stream has.
    ASSERT_TRUE(child.pumpUntil(
        [&] {
          return saveStarted() &&
                 (c.midStream ? slurp(at / "archive").find(deploy::tarHeader(appFile, appSize)) != std::string::npos
                              : std::filesystem::exists(at / "ended"));
        },
        30s))
        << child.out << child.err;
    EXPECT_TRUE(remote(c.name + "/stream").starts_with("\x1f\x8b")) << "the stream is not gzip";
    const std::string got = slurp(at / "archive");
    EXPECT_NE(got.find(deploy::tarHeader(appFile, appSize)), std::string::npos);
    EXPECT_EQ(got.find(deploy::tarHeader(baseFile, baseSize)), std::string::npos) << "the stack's own layer was sent";
    if (!c.midStream) {
      EXPECT_NE(got.find("manifest.json"), std::string::npos);
    }
    EXPECT_FALSE(gone(save)) << "the save ended before the interrupt";

    pid_t session = 0;
    std::ifstream(at / "session") >> session;
    ASSERT_GT(session, 1);

    // The release of the lease (which ends the process) is held back
    // until the command is done with the load the interrupt broke off:
    // mid-stream, the stack's load fails and the command closes that
    // connection (only after saying it sends the whole image, were it to
    // fall back); while loading, nothing fails before the exit. So any
    // step the command would take after the interrupt is seen.
    auto release = std::make_shared<Gate>();
    Fault hold;
    hold.before = [release](const RecordedRequest&) { release->wait(); };
    fx.fake.inject("POST", "/api-n/1/stacks/42/maintenance", hold);
    child.signal(c.sig);
    EXPECT_TRUE(child.pumpUntil([&] { return release->reached() && (!c.midStream || gone(session)); }, 20s))
        << child.out << child.err;
    release->open();
    ASSERT_EQ(child.wait(20s), c.code) << child.out << child.err;
    std::ofstream(at / "release") << "";  // a load still holding
    EXPECT_TRUE(child.pumpUntil([&] { return gone(save); }, 10s)) << "the save outlived the command";
    if (!gone(save)) ::kill(save, SIGKILL);
    EXPECT_EQ(maintenance(), (std::vector<bool>{true, false}));
    EXPECT_TRUE(child.err.ends_with("Interrupted: nothing was changed on the stack.\n")) << child.err;
    EXPECT_EQ(remote("loads"), "load\n") << "a load after the interrupt";
    for (const char* line : {"Sent ", "loaded", "sending the whole image"}) {
      EXPECT_EQ(child.out.find(line), std::string::npos) << child.out;
      EXPECT_EQ(child.err.find(line), std::string::npos) << child.err;
    }
    EXPECT_TRUE(fx.fake.requests("PUT", "/api-n/1/stacks/42/compose").empty());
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
