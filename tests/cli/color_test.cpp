/*
 * Checks when the program colours its output, by starting the built binary with standard output on
 * a pseudo-terminal and looking for escape bytes in what arrives. Standard error goes to a
 * separate pipe, so its text can be judged apart from the table. One run without a terminal
 * completes the comparison.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace dz::testing {
namespace {

struct TerminalRun {
  std::string out;  // what reached the terminal
  std::string err;  // standard error, a pipe
};

// Runs the built program with standard output on a pseudo-terminal.
TerminalRun runOnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::filesystem::path& cwd) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int errPipe[2];
  EXPECT_EQ(pipe(errPipe), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, slave, 1);
  posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // The argument pointers refer into these strings, so they are taken only once the vector is
  // complete; adding to it later could move them.
  std::vector<std::string> argv = {binaryPath().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a, e;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  for (auto& s : envCopy) e.push_back(s.data());
  e.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The child has its own copies. If the parent kept the pipe's write end open, the read loop
  // below would never see end of file.
  close(slave);
  close(errPipe[1]);
  int status;
  waitpid(pid, &status, 0);
  TerminalRun r;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Reading ends when nothing arrives for 100 ms, or when read fails because the terminal's
    // other side is closed.
    if (poll(&p, 1, 100) <= 0) break;
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  for (ssize_t n; (n = read(errPipe[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  close(master);
  close(errPipe[0]);
  return r;
}

TEST(Colour, OnlyOnATerminalAndWithoutNoColor) {
  TempDir dir;
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string(),
                                  "TALVO_CONFIG=" + (dir / "config.json").string()};
  // The targets table has a bold header and a green marker.
  auto coloured = runOnTerminal({"stacks", "targets"}, env, dir.path());
  EXPECT_NE(coloured.out.find("\x1b[1mACTIVE\x1b[0m"), std::string::npos) << coloured.out;

  auto noColor = env;
  // The only difference from the first run, so the missing colour must come from this variable.
  noColor.push_back("NO_COLOR=1");
  auto plain = runOnTerminal({"stacks", "targets"}, noColor, dir.path());
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
  EXPECT_NE(plain.out.find("ACTIVE"), std::string::npos);

  // Errors on standard error follow the decision made for standard output.
  dir.write(".talvostate", R"({"service":"page","targets":{"default":{"page_id":1}}})");
  // The state file links the directory to a page, which makes this stacks command fail and write
  // to standard error.
  auto err = runOnTerminal({"stacks", "set-target", "x"}, noColor, dir.path());
  EXPECT_NE(err.err.find("Directory is linked to a page"), std::string::npos);
  EXPECT_EQ(err.err.find('\x1b'), std::string::npos);

  // NO_COLOR isn't set here, so the plain text has to come from output that isn't a terminal.
  auto piped =
      runBinary({"pages", "targets"}, CommandSetup{"", Environment({{"HOME", dir.path().string()}}), dir.path()});
  EXPECT_NE(piped.out.find("ACTIVE"), std::string::npos);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace dz::testing
