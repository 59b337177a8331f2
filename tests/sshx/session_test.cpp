#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "base/strings.hpp"
#include "sshx/quote.hpp"
#include "sshx/session.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace dz::sshx {
namespace {

using dz::testing::SshdFixture;
using dz::testing::TempDir;
using ::testing::HasSubstr;

class SessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server = std::make_unique<SshdFixture>();
    client = std::make_unique<Client>(server->dial());
  }
  static void TearDownTestSuite() {
    client.reset();
    server.reset();
  }
  static std::unique_ptr<SshdFixture> server;
  static std::unique_ptr<Client> client;
};
std::unique_ptr<SshdFixture> SessionTest::server;
std::unique_ptr<Client> SessionTest::client;

Sink collect(std::string& into) {
  return [&into](std::string_view d) { into.append(d); };
}

// Files stand in for the local standard streams of the stdio operations.
struct StdioFiles {
  TempDir dir;
  int in = -1, out = -1, err = -1;
  explicit StdioFiles(const std::string& input = "") {
    dir.write("in", input);
    in = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
    out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  }
  ~StdioFiles() {
    ::close(in);
    ::close(out);
    ::close(err);
  }
  Stdio stdio() const {
    Stdio io;
    io.in = in;
    io.out = out;
    io.err = err;
    return io;
  }
  std::string outText() const { return dir.read("out"); }
  std::string errText() const { return dir.read("err"); }
};

long peakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (startsWith(line, "VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

// Writes `total` bytes of a repeating pattern into a socket and closes it;
// a socket (not a pipe) so that a reader that stops early causes EPIPE
// here rather than a signal.
class Feeder {
 public:
  explicit Feeder(uint64_t total) {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    readFd_ = sv[0];
    writeFd_ = sv[1];
    thread_ = std::thread([this, total] {
      std::string chunk(1 << 16, '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + i % 23);
      uint64_t left = total;
      while (left > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
        ssize_t w = ::send(writeFd_, chunk.data(), n, MSG_NOSIGNAL);
        if (w <= 0) break;
        left -= static_cast<uint64_t>(w);
      }
      ::shutdown(writeFd_, SHUT_WR);
    });
  }
  ~Feeder() {
    ::shutdown(readFd_, SHUT_RDWR);
    thread_.join();
    ::close(readFd_);
    ::close(writeFd_);
  }
  int fd() const { return readFd_; }

 private:
  int readFd_ = -1, writeFd_ = -1;
  std::thread thread_;
};

TEST_F(SessionTest, RunCombinesOutputInArrivalOrder) {
  EXPECT_EQ(sshx::Run(*client, "printf one; sleep 0.2; printf two >&2; sleep 0.2; printf three"), "onetwothree");
}

TEST_F(SessionTest, RunReportsFailuresWithTheirStatusAndKeepsTheOutput) {
  struct Case {
    std::string command;
    int status;
    std::string signal;
    std::string output;
  };
  const std::vector<Case> cases = {
      {"echo partial; echo oops >&2; exit 3", 3, "", "partial\noops\n"},
      {"echo before; kill -TERM $$", 143, "TERM", "before\n"},
      {"kill -KILL $$", 137, "KILL", ""},
  };
  for (const auto& c : cases) {
    std::string output = "stale";
    try {
      sshx::Run(*client, c.command, output);
      ADD_FAILURE() << c.command << " succeeded";
    } catch (const ExitError& e) {
      EXPECT_EQ(e.status(), c.status) << c.command;
      EXPECT_EQ(e.signal(), c.signal) << c.command;
      EXPECT_THAT(e.what(), HasSubstr("status " + std::to_string(c.status)));
    }
    EXPECT_EQ(output, c.output) << c.command;
  }
}

TEST_F(SessionTest, QuotedArgumentsReachTheRemoteProgramUnchanged) {
  const std::vector<std::string> args = {"it's", "a b", "",   "$HOME",       "`id`",     "$(id)",
                                         "*",    "\\",  "\"", "--flag=x y",  ";",        "&&",
                                         "'",    "~",   "#x", "line\nbreak", "tab\there"};
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(sshx::Run(*client, "printf '[%s]\\n' " + shellJoin(args)), expected);
}

TEST_F(SessionTest, ScriptsInTheFixturesBinDirAreFirstOnTheRemotePath) {
  server->addScript("ls", "#!/bin/sh\necho fake ls \"$@\"\n");
  EXPECT_EQ(sshx::Run(*client, "ls -la /srv"), "fake ls -la /srv\n");
  std::filesystem::remove(server->binDir() / "ls");
}

TEST_F(SessionTest, ManySessionsInARowOnOneConnection) {
  // More than the server's per-connection session limit: each must be closed.
  for (int i = 0; i < 25; ++i) ASSERT_EQ(sshx::Run(*client, "echo " + std::to_string(i)), std::to_string(i) + "\n");
}

TEST_F(SessionTest, RunPipeStreamsHundredsOfMegabytesWithoutBuffering) {
  const uint64_t total = 300ull * 1000 * 1000;
  const long before = peakRssKb();
  std::string out, err;
  {
    Feeder feeder(total);
    RunPipe(*client, "wc -c", feeder.fd(), collect(out), collect(err));
  }
  EXPECT_EQ(trimSpace(out), std::to_string(total));
  EXPECT_EQ(err, "");
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory in quarantine, so only a plain build
  // shows what the transfer itself holds.
  EXPECT_LT(peakRssKb() - before, 64 * 1024) << "peak memory grew while streaming";
#else
  (void)before;
#endif
}

TEST_F(SessionTest, RunPipeDeliversTheBytesIntactAndSeparatesTheStreams) {
  ASSERT_GE(sodium_init(), 0);
  std::string data(5 * 1000 * 1000 + 7, '\0');
  randombytes_buf(data.data(), data.size());
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

  std::istringstream in(data);
  std::string out, err;
  RunPipe(*client, "sha256sum | cut -d' ' -f1; echo done >&2", in, collect(out), collect(err));
  EXPECT_EQ(out, std::string(hex) + "\n");
  EXPECT_EQ(err, "done\n");
}

TEST_F(SessionTest, RunPipeWithEmptyInput) {
  std::istringstream in("");
  std::string out;
  RunPipe(*client, "wc -c", in, collect(out), {});
  EXPECT_EQ(trimSpace(out), "0");
}

TEST_F(SessionTest, RunPipeFailures) {
  {
    // The remote side finished without reading: the input was not delivered.
    std::istringstream in(std::string(20 * 1000 * 1000, 'x'));
    std::string out;
    try {
      RunPipe(*client, "exit 0", in, collect(out), {});
      ADD_FAILURE() << "undelivered input went unnoticed";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("pipe stdin: "));
    }
  }
  {
    // Reading the input fails: the remote side is told the input ended and is waited for.
    TempDir dir;
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string out;
    try {
      RunPipe(*client, "cat >/dev/null; echo finished", fd, collect(out), {});
      ADD_FAILURE() << "read error went unnoticed";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith("pipe stdin: read: "));
    }
    ::close(fd);
    EXPECT_EQ(out, "finished\n");
  }
  {
    std::istringstream in("data");
    try {
      RunPipe(*client, "cat >/dev/null; exit 4", in, {}, {});
      ADD_FAILURE() << "exit status lost";
    } catch (const ExitError& e) {
      EXPECT_EQ(e.status(), 4);
    }
  }
}

// Output of the program's own commands is bounded: the tail is kept, and a
// command that never stops talking is stopped.
TEST_F(SessionTest, RunKeepsABoundedTailAndStopsEndlessOutput) {
  std::string output;
  sshx::Run(*client, "head -c 3000000 /dev/zero | tr '\\0' x; echo END", output);
  EXPECT_LE(output.size(), 2 * kRunOutputKept);
  EXPECT_GE(output.size(), kRunOutputKept);
  EXPECT_TRUE(output.ends_with("xxEND\n"));
  try {
    sshx::Run(*client, "yes", output);
    ADD_FAILURE() << "endless output went on";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "remote command output passed 16 MiB");
  }
  EXPECT_LE(output.size(), 2 * kRunOutputKept);
  EXPECT_EQ(sshx::Run(*client, "echo still here"), "still here\n");
}

// Commands that stop moving bytes without the connection breaking: each
// ends with the idle limit instead of waiting for ever.
TEST_F(SessionTest, StalledCommandsEndAtTheIdleLimit) {
  DialOptions options;
  options.idleLimit = std::chrono::milliseconds(400);
  options.keepAliveInterval = std::chrono::milliseconds(100);
  Client quick = server->dial(options);
  auto expectStall = [](const std::function<void()>& run) {
    try {
      run();
      ADD_FAILURE() << "the stall went unnoticed";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("stalled: no data moved for 400ms"));
    }
  };
  {
    SCOPED_TRACE("a command that says nothing");
    expectStall([&] { sshx::Run(quick, "sleep 10"); });
  }
  {
    SCOPED_TRACE("a loader that never reads");
    std::istringstream in(std::string(20 * 1000 * 1000, 'x'));
    expectStall([&] { RunPipe(quick, "sleep 10", in, {}, {}); });
  }
  {
    SCOPED_TRACE("a loader that hangs after reading");
    std::istringstream in("archive");
    expectStall([&] { RunPipe(quick, "cat >/dev/null; sleep 10", in, {}, {}); });
  }
  {
    SCOPED_TRACE("a local producer that hangs silently");
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    expectStall([&] { RunPipe(quick, "cat >/dev/null", p[0], {}, {}); });
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST_F(SessionTest, FailingSinkStopsTheCommandAndTheConnectionStaysUsable) {
  std::istringstream in("");
  struct SinkFull : std::runtime_error {
    SinkFull() : std::runtime_error("sink full") {}
  };
  EXPECT_THROW(RunPipe(*client, "yes", in, [](std::string_view) { throw SinkFull(); }, {}), SinkFull);
  EXPECT_EQ(sshx::Run(*client, "echo still here"), "still here\n");
}

TEST_F(SessionTest, RunCommandStdioReturnsTheRemoteStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Case> cases = {
      {{"true"}, 0},
      {{"sh", "-c", "exit 3"}, 3},
      {{"sh", "-c", "kill -TERM $$"}, 143},
      {{"sh", "-c", "kill -INT $$"}, 130},
  };
  for (const auto& c : cases) {
    StdioFiles files;
    EXPECT_EQ(RunCommandStdio(*client, c.args, files.stdio()), c.status) << c.args.back();
  }
}

TEST_F(SessionTest, RunCommandStdioAttachesTheStreams) {
  StdioFiles files("line one\nline two\n");
  EXPECT_EQ(RunCommandStdio(*client, {"sh", "-c", "tr a-z A-Z; echo to-stderr >&2"}, files.stdio()), 0);
  EXPECT_EQ(files.outText(), "LINE ONE\nLINE TWO\n");
  EXPECT_EQ(files.errText(), "to-stderr\n");
}

TEST_F(SessionTest, RunCommandStdioWithStreamsInsteadOfDescriptors) {
  std::istringstream in("abc");
  std::ostringstream out, err;
  Stdio io;
  io.in = io.out = io.err = -1;
  io.inStream = &in;
  io.outStream = &out;
  io.errStream = &err;
  EXPECT_EQ(RunCommandStdio(*client, {"sh", "-c", "cat; echo e >&2; exit 2"}, io), 2);
  EXPECT_EQ(out.str(), "abc");
  EXPECT_EQ(err.str(), "e\n");
}

TEST_F(SessionTest, RunCommandStdioDirRunsInTheDirectoryWithoutInterpretingArguments) {
  // The server runs on this machine, so a local directory is a remote one.
  TempDir dir;
  auto weird = dir / "it's a dir";
  std::filesystem::create_directories(weird);
  StdioFiles files;
  EXPECT_EQ(RunCommandStdioDir(*client, weird.string(), {"sh", "-c", "pwd; echo \"$0\"", "$HOME;&&|x"}, files.stdio()),
            0);
  EXPECT_EQ(files.outText(), weird.string() + "\n$HOME;&&|x\n");
}

TEST(SessionConnectionLoss, DroppedConnectionIsAnErrorNotAStatus) {
  SshdFixture server;
  Client client = server.dial();
  StdioFiles files;
  // Kills the server process that carries this connection.
  EXPECT_THROW(RunCommandStdio(client, {"sh", "-c", "echo started; kill -KILL $PPID; sleep 5"}, files.stdio()), Error);
  EXPECT_THROW(sshx::Run(client, "true"), Error);
}

TEST_F(SessionTest, InteractiveWithoutATerminalGetsAn80x24Pty) {
  StdioFiles files("echo TERM=$TERM; stty size | sed 's/^/SIZE=/'; pwd | sed 's/^/DIR=/'; exit 5\n");
  EXPECT_EQ(InteractiveDir(*client, "/tmp", files.stdio()), 5);
  EXPECT_THAT(files.outText(), HasSubstr("SIZE=24 80"));
  EXPECT_THAT(files.outText(), HasSubstr("TERM=xterm-256color"));
  EXPECT_THAT(files.outText(), HasSubstr("DIR=/tmp"));
}

TEST_F(SessionTest, InteractiveEndsWhenANonTerminalInputEnds) {
  for (const std::string input : {"", "echo typed | sed 's/^/GOT=/'\n"}) {
    StdioFiles files(input);
    EXPECT_EQ(Interactive(*client, files.stdio()), 0) << input;
    if (!input.empty()) {
      EXPECT_THAT(files.outText(), HasSubstr("GOT=typed"));
    }
  }
  Stdio none;
  none.in = -1;
  none.out = none.err = -1;
  EXPECT_EQ(Interactive(*client, none), 0);
}

// Reads from `fd` until `marker` shows up; gives up after a generous limit
// so that a broken session fails the test instead of hanging it.
bool waitFor(int fd, std::string& seen, const std::string& marker, int limitMs = 20000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (seen.find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return seen.find(marker) != std::string::npos;
    seen.append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST_F(SessionTest, InteractiveOnATerminalUsesRawModeFollowsTheSizeAndRestoresTheMode) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  termios original{};
  ASSERT_EQ(::tcgetattr(slave, &original), 0);
  int outPipe[2];
  ASSERT_EQ(::pipe2(outPipe, O_CLOEXEC), 0);

  Stdio io;
  io.in = slave;
  io.out = outPipe[1];
  io.err = outPipe[1];
  io.term = "vt100";
  auto session = std::async(std::launch::async, [&] { return Interactive(*client, io); });

  auto type = [&](const std::string& line) {
    ASSERT_EQ(::write(master, line.data(), line.size()), ssize_t(line.size()));
  };
  std::string seen;
  type("echo TERM=$TERM; stty size | sed 's/^/SIZE=/'\n");
  EXPECT_TRUE(waitFor(outPipe[0], seen, "SIZE=30 100")) << seen;
  EXPECT_THAT(seen, HasSubstr("TERM=vt100"));

  termios during{};
  ASSERT_EQ(::tcgetattr(slave, &during), 0);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u) << "local terminal not in raw mode";

  ws.ws_row = 40;
  ws.ws_col = 120;
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
  bool resized = false;
  for (int i = 0; i < 15 && !resized; ++i) {
    type("stty size | sed 's/^/SIZE=/'\n");
    resized = waitFor(outPipe[0], seen, "SIZE=40 120", 1500);
  }
  EXPECT_TRUE(resized) << seen;

  type("exit 7\n");
  ASSERT_EQ(session.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(session.get(), 7);

  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, original.c_lflag);
  EXPECT_EQ(after.c_iflag, original.c_iflag);
  EXPECT_EQ(after.c_oflag, original.c_oflag);
  ::close(master);
  ::close(slave);
  ::close(outPipe[0]);
  ::close(outPipe[1]);
}

TEST(SessionRawMode, TerminalIsRestoredWhenTheSessionFails) {
  SshdFixture server;
  Client client = server.dial();
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios original{};
  ASSERT_EQ(::tcgetattr(slave, &original), 0);
  StdioFiles files;
  Stdio io = files.stdio();
  io.in = slave;
  auto session = std::async(std::launch::async, [&] { return Interactive(client, io); });
  std::string kill = "kill -KILL $PPID\n";
  ASSERT_EQ(::write(master, kill.data(), kill.size()), ssize_t(kill.size()));
  ASSERT_EQ(session.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_THROW(session.get(), Error);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, original.c_lflag);
  ::close(master);
  ::close(slave);
}

}  // namespace
}  // namespace dz::sshx
