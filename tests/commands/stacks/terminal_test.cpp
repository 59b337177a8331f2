// The local terminal around interactive shells: the restore guard on its
// own (a pseudo-terminal and raised signals), and the built program in a
// real terminal driven through tmux against a real OpenSSH server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/process.hpp"
#include "base/strings.hpp"
#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "term/terminal_restore.hpp"

namespace dz::testing {
namespace {

using ::testing::HasSubstr;

// ---- the guard ----

std::atomic<int> g_seen{0};

// Owns both ends of a pseudo-terminal and closes them at the end of the scope. It must not be
// copied, because each copy would close the same two descriptors.
struct Pty {
  int master = -1, slave = -1;
  Pty() {
    winsize ws{24, 80, 0, 0};
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty failed");
  }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  // The settings are read from the slave side, the one handed to the guard, so a change made by
  // either is seen here.
  termios mode() const {
    termios t{};
    ::tcgetattr(slave, &t);
    return t;
  }
  // Stands for what an interactive session does to the terminal, so that there is something to
  // restore.
  void makeRaw() const {
    termios t = mode();
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
  // What the terminal was sent so far.
  std::string drain() const {
    std::string out;
    char buf[256];
    pollfd p{master, POLLIN, 0};
    // A timeout of zero makes the poll return at once, so a terminal that was sent nothing gives
    // an empty string where a plain read would block.
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// Compares the four flag words and leaves out the control characters and line speeds.
bool sameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
}

// Installs `handler` for SIGTERM for the test's duration.
struct TermHandler {
  struct sigaction old {};
  // Takes a plain function pointer, so a lambda without captures fits, and so does `SIG_IGN`.
  explicit TermHandler(void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    ::sigaction(SIGTERM, &sa, &old);
  }
  // Puts back the action found at construction, so a test leaves the process as it was.
  ~TermHandler() { ::sigaction(SIGTERM, &old, nullptr); }
};

TEST(TerminalRestoreGuard, SignalRestoresTheModeThenReachesThePreviousHandler) {
  Pty pty;
  const termios cooked = pty.mode();
  g_seen = 0;
  // Installed before the guard, which makes it the previous handler the guard has to call. It
  // can't capture anything, so it reports through the global `g_seen`.
  TermHandler previous([](int s) { g_seen = s; });
  {
    term::TerminalRestore guard(pty.slave, pty.slave);
    ASSERT_TRUE(guard.active());
    pty.makeRaw();
    // Makes sure raw mode really differs from the starting mode; otherwise the comparison after
    // the signal would prove nothing.
    ASSERT_FALSE(sameMode(pty.mode(), cooked));
    ::raise(SIGTERM);
    // `raise` returns only after the handler has run, so the results can be checked without
    // waiting.
    EXPECT_EQ(g_seen.load(), SIGTERM);
    EXPECT_TRUE(sameMode(pty.mode(), cooked));
    // This sequence shows the cursor, which a remote program may have left hidden.
    EXPECT_THAT(pty.drain(), HasSubstr("\x1b[?25h"));
    // Leaving the scope restores too, and gives the signal back.
    pty.makeRaw();
  }
  EXPECT_TRUE(sameMode(pty.mode(), cooked));
  // Cleared so that the second signal, raised after the guard is gone, must reach the original
  // handler by itself.
  g_seen = 0;
  ::raise(SIGTERM);
  EXPECT_EQ(g_seen.load(), SIGTERM);
}

TEST(TerminalRestoreGuard, IgnoredSignalLeavesTheSessionAlone) {
  Pty pty;
  // The signal is ignored before the guard exists. The process then survives it and the session
  // goes on, so restoring the terminal would disturb a shell still in use.
  TermHandler previous(SIG_IGN);
  term::TerminalRestore guard(pty.slave, -1);
  pty.makeRaw();
  const termios raw = pty.mode();
  ::raise(SIGTERM);
  EXPECT_TRUE(sameMode(pty.mode(), raw));
  EXPECT_EQ(pty.drain(), "");
}

TEST(TerminalRestoreGuard, InactiveWithoutATerminalOrWhenAnotherIsActive) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // A pipe has two valid descriptors but is no terminal, so there is no mode to save.
  EXPECT_FALSE(term::TerminalRestore(fds[0], fds[1]).active());
  ::close(fds[0]);
  ::close(fds[1]);
  Pty pty;
  term::TerminalRestore first(pty.slave, -1);
  EXPECT_TRUE(first.active());
  // `first` is still in scope. The second guard on the same terminal must stay inactive, since
  // only one may hold the saved mode and the signals at a time.
  EXPECT_FALSE(term::TerminalRestore(pty.slave, -1).active());
}

// ---- a real terminal ----

// A private tmux server with one pane of a plain local shell.
class Tmux {
 public:
  explicit Tmux(const std::filesystem::path& socket) : socket_(socket.string()) {}
  // Stops the server and with it the shell in the pane. Exceptions end here because one leaving a
  // destructor would terminate the test program.
  ~Tmux() {
    try {
      tmux({"kill-server"});
    } catch (const std::exception&) {
      // No server was started.
    }
  }

  ProcessResult tmux(std::vector<std::string> args) const {
    ProcessSpec spec;
    // The separate socket keeps this server apart from one the user may be running, and the empty
    // configuration keeps personal settings from changing what the tests see.
    spec.argv = {"tmux", "-f", "/dev/null", "-S", socket_};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
    spec.captureStdout = true;
    spec.captureStderr = true;
    return runProcess(spec);
  }
  // Starts the session detached, so no outer terminal is needed, under the name `t` that the other
  // methods address.
  void start(const std::filesystem::path& cwd, const std::string& command, int cols, int rows) const {
    auto r = tmux({"new-session", "-d", "-s", "t", "-x", std::to_string(cols), "-y", std::to_string(rows), "-c",
                   cwd.string(), command});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  // With `-l` the text is sent literally, so a word in it that is also a key name is not pressed
  // as that key. Enter is meant as a key and therefore needs its own call.
  void type(const std::string& line) const {
    tmux({"send-keys", "-t", "t", "-l", line});
    tmux({"send-keys", "-t", "t", "Enter"});
  }
  // Joins wrapped lines, so that a long line can be compared whole, and includes up to 200 lines
  // that have scrolled off.
  std::string screen() const { return tmux({"capture-pane", "-p", "-J", "-t", "t", "-S", "-200"}).out; }
  int panePid() const { return std::stoi(tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out); }
  bool cursorShown() const {
    return trimSpace(tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}).out) == "1";
  }

  // Polls the screen until `done` holds or `limit` passes.
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(screen())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool waitForLine(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    return waitFor([&](const std::string& s) { return hasLine(s, line); }, limit);
  }
  // The whole line must match, apart from surrounding blanks. The shell echoes what is typed, so a
  // search for a part would find `SAVED-1` in the command `echo SAVED-1` before it has run.
  static bool hasLine(const std::string& screen, const std::string& line) {
    for (const auto& l : split(screen, '\n'))
      if (trimSpace(l) == line) return true;
    return false;
  }

 private:
  std::string socket_;
};

class TerminalSession : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // A skip in the base set-up only returns from that function, so it has to be checked here
    // before anything is started.
    if (IsSkipped()) return;
    fx.fake.withState([](FakeState& s) {
      s.addCompany(1, "Acme");
      s.addStack(1, json::Object{{"id", 5}, {"name", "web"}, {"ssh", endpoint()}});
    });
    bind(1, 5);
    auto env = fx.env();
    // `env -i` starts the shell with nothing but the variables listed here, so the tester's own
    // settings don't reach the client.
    std::string command = "env -i";
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TALVO_CONFIG"})
      command += " " + std::string(name) + "=" + shellQuote(env.get(name));
    command += " PATH=/usr/bin:/bin TERM=xterm-256color PS1='local$ ' /bin/sh";
    tmux.start(fx.project().path(), command, 100, 30);
    // Waits for the prompt, so that nothing is typed before the shell is reading.
    ASSERT_TRUE(tmux.waitFor([](const std::string& s) { return s.find("local$") != std::string::npos; }));
  }

  // Suits values without a single quote, which would end the quoting early.
  static std::string shellQuote(const std::string& s) { return "'" + s + "'"; }

  // The local terminal's settings without its size, which the test changes.
  std::string localMode(const std::string& file, const std::string& marker) {
    // The marker is printed after `stty` has finished, so once it shows, the file is complete.
    // Each call in a test needs its own marker, because an earlier one is still on the screen.
    tmux.type("stty -a > " + file + "; echo " + marker);
    EXPECT_TRUE(tmux.waitForLine(marker)) << tmux.screen();
    std::string mode = fx.project().read(file);
    return std::regex_replace(mode, std::regex("rows [0-9]+; columns [0-9]+;"), "");
  }

  void startShell(const std::string& marker) {
    // The status is printed by the same command line, so it appears by itself as soon as the
    // client ends, however it ends.
    tmux.type(binaryPath().string() + " stacks ssh; echo STATUS=$?");
    // The remote login shell answers in the stack's directory.
    tmux.type("echo " + marker + "-$(pwd)");
    ASSERT_TRUE(tmux.waitForLine(marker + "-/srv/stack")) << tmux.screen();
  }

  TempDir tmuxDir;
  // Declared after its directory, so it is destroyed first: the server is stopped before the
  // directory of its socket goes.
  Tmux tmux{tmuxDir / "tmux.sock"};
};

TEST_F(TerminalSession, ShellShowsThePromptFollowsResizesAndRestoresTheTerminal) {
  const std::string before = localMode("before.txt", "SAVED-1");
  startShell("REMOTE");
  // The remote prompt names the user and the directory.
  EXPECT_THAT(tmux.screen(), HasSubstr(server->user() + "@"));
  EXPECT_THAT(tmux.screen(), HasSubstr(":/srv/stack"));

  tmux.tmux({"resize-window", "-t", "t", "-x", "120", "-y", "40"});
  // The size is polled once a second; ask again until the remote side agrees.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool resized = false;
  // Each round asks again and waits two seconds, because an answer given before the new size
  // arrived stays wrong. `stty size` prints rows first, hence `40 120` for a window 120 wide.
  while (!resized && std::chrono::steady_clock::now() < end) {
    tmux.type("stty size");
    resized = tmux.waitForLine("40 120", std::chrono::seconds(2));
  }
  EXPECT_TRUE(resized) << tmux.screen();

  // A remote program that hides the cursor and ends without showing it.
  tmux.type("printf '\\033[?25l'");
  // The hidden cursor is confirmed first; otherwise finding it shown after the exit would say
  // nothing.
  ASSERT_TRUE(tmux.waitFor([&](const std::string&) { return !tmux.cursorShown(); }));
  tmux.type("exit 5");
  ASSERT_TRUE(tmux.waitForLine("STATUS=5")) << tmux.screen();
  EXPECT_TRUE(tmux.cursorShown());
  EXPECT_EQ(localMode("after.txt", "SAVED-2"), before);
}

TEST_F(TerminalSession, DroppedConnectionRestoresTheTerminal) {
  const std::string before = localMode("before.txt", "SAVED-1");
  startShell("REMOTE");
  // The login shell's parent is the server's process for this connection.
  tmux.type("kill -9 $PPID");
  // A lost connection brings no remote status, so the client ends with its own error code 1.
  ASSERT_TRUE(tmux.waitForLine("STATUS=1")) << tmux.screen();
  EXPECT_EQ(localMode("after.txt", "SAVED-2"), before);
}

// Ends the program running in the pane with SIGTERM.
void terminateProgram(const Tmux& tmux) {
  // The program is the local shell's only child.
  const int shellPid = tmux.panePid();
  // The kernel lists the child process ids separated by blanks, so reading one number takes the
  // first of them. With no child the read fails and the assertion stops the helper.
  std::ifstream children("/proc/" + std::to_string(shellPid) + "/task/" + std::to_string(shellPid) + "/children");
  int pid = 0;
  ASSERT_TRUE(children >> pid);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
}

TEST_F(TerminalSession, TerminationSignalRestoresTheTerminal) {
  const std::string before = localMode("before.txt", "SAVED-1");
  startShell("REMOTE");
  terminateProgram(tmux);
  // A program ended by SIGTERM, signal 15, is reported by the shell as 128 + 15 = 143.
  ASSERT_TRUE(tmux.waitForLine("STATUS=143")) << tmux.screen();
  EXPECT_EQ(localMode("after.txt", "SAVED-2"), before);
}

TEST_F(TerminalSession, TerminationSignalOnASleepyStackReleasesTheLeaseAndRestoresTheTerminal) {
  // Set before the client starts, since it has to find the stack sleepy when it reads the record.
  fx.fake.withState([](FakeState& s) { s.findStack(1, 5)->set("sleepy", true); });
  const std::string before = localMode("before.txt", "SAVED-1");
  startShell("REMOTE");
  // Maintenance has to be on during the session, or its being off at the end would not show a
  // release.
  ASSERT_TRUE(fx.fake.withState([](FakeState& s) { return s.stackData[5].maintenance; }));
  terminateProgram(tmux);
  ASSERT_TRUE(tmux.waitForLine("STATUS=143")) << tmux.screen();
  // The notice follows the remote prompt on its line.
  EXPECT_THAT(tmux.screen(), HasSubstr("Maintenance mode disabled; automatic sleeping is restored.\nSTATUS=143"));
  // The release is a request to the platform, so the client must still complete it after the
  // signal and before it exits.
  EXPECT_FALSE(fx.fake.withState([](FakeState& s) { return s.stackData[5].maintenance; }));
  EXPECT_EQ(localMode("after.txt", "SAVED-2"), before);
}

}  // namespace
}  // namespace dz::testing
