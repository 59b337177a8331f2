// Programs the command starts get their three standard streams and nothing
// else of this process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/process.hpp"

namespace dz {
namespace {

TEST(Process, ChildrenInheritOnlyTheirStandardStreams) {
  // As a library's socket is made: without close-on-exec.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "ls /proc/$$/fd; :"};  // the shell's own, not ls's
  spec.env = Environment::fromProcess();
  spec.captureStdout = true;
  for (bool ownGroup : {false, true}) {
    spec.ownGroup = ownGroup;
    SCOPED_TRACE(ownGroup);
    EXPECT_EQ(runProcess(spec).out, "0\n1\n2\n");
    ChildProcess::Options options;
    auto child = ChildProcess::start(spec, options);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(child->stdoutFd(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(child->wait(), 0);
    EXPECT_EQ(out, "0\n1\n2\n");
  }
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace
}  // namespace dz
