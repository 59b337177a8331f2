// The progress line of an image stream: shown on a terminal only, redrawn
// at most four times a second, cleared at the end; standard output keeps
// exactly the remote lines either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <fstream>

#include "commands/common/ssh_identity.hpp"
#include "deploy/image_transfer.hpp"
#include "deploy/transfer_progress.hpp"
#include "support/transfer_support.hpp"

namespace dz::commands {
namespace {

using namespace dz::deploy;

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// A pseudo-terminal pair; the context's standard error is its slave side.
struct Pty {
  int master = -1, slave = -1;
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
};

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(TransferProgress, RedrawsAtMostFourTimesASecondAndClears) {
  Pty pty;
  std::ostringstream err;
  auto clock = std::make_shared<dz::testing::FakeClock>();
  Context ctx;
  ctx.err = &err;
  ctx.errFd = pty.slave;
  ctx.clock = clock;
  {
    TransferProgress progress(ctx);
    ASSERT_TRUE(progress.enabled());
    progress.update(1024);
    progress.update(2048);  // too soon: not drawn
    clock->advance(250ms);
    progress.update(3 * 1024 * 1024);
    clock->advance(100ms);
    progress.update(4 * 1024 * 1024);  // too soon again
  }                                    // going away clears the line
  EXPECT_EQ(err.str(),
            "\r    Sending image: 1.0 KiB, 0s\x1b[K"
            "\r    Sending image: 3.0 MiB, 12.0 MiB/s, 0s\x1b[K"
            "\r\x1b[K");
}

TEST(TransferProgress, NothingWhenStandardErrorIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream err;
  Context ctx;
  ctx.err = &err;
  ctx.errFd = fds[1];
  ctx.clock = std::make_shared<dz::testing::FakeClock>();
  {
    TransferProgress progress(ctx);
    EXPECT_FALSE(progress.enabled());
    progress.update(100);
    progress.clear();
  }
  EXPECT_EQ(err.str(), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TransferProgress, LineNamesBytesRateAndTime) {
  EXPECT_EQ(TransferProgress::line(0, 0s), "    Sending image: 0 B, 0s");
  EXPECT_EQ(TransferProgress::line(150 * 1024 * 1024, 64s), "    Sending image: 150.0 MiB, 2.3 MiB/s, 1m4s");
}

TEST(TransferProgress, WithTheImageSizeShowsShareAndTimeLeftThenTheLoad) {
  EXPECT_EQ(TransferProgress::line(50 << 20, 10 << 20, 100 << 20, 10s),
            "    Sending image: 10.0 MiB sent, 50% of 100.0 MiB, 1.0 MiB/s, 10s left");
  // The archive outgrows the image a little: never 100% before the end.
  EXPECT_EQ(TransferProgress::line(120, 120, 100, 0s), "    Sending image: 120 B sent, 99% of 100 B");

  Pty pty;
  std::ostringstream err;
  auto clock = std::make_shared<dz::testing::FakeClock>();
  Context ctx;
  ctx.err = &err;
  ctx.errFd = pty.slave;
  ctx.clock = clock;
  {
    TransferProgress progress(ctx, 100 << 20);
    progress.update(0, 0);
    progress.loading();
    clock->advance(1s);
    progress.update(1, 1);  // loading: no more sending lines
  }
  EXPECT_EQ(err.str(),
            "\r    Sending image: 0 B sent, 0% of 100.0 MiB\x1b[K"
            "\r    Loading on the stack...\x1b[K"
            "\r\x1b[K");
}

TEST(TransferProgress, OffATerminalALineEveryTenSeconds) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::ostringstream err;
  auto clock = std::make_shared<dz::testing::FakeClock>();
  Context ctx;
  ctx.err = &err;
  ctx.errFd = fds[1];
  ctx.clock = clock;
  {
    TransferProgress progress(ctx, 100 << 20);
    for (int second = 0; second <= 25; ++second) {
      progress.update(static_cast<uint64_t>(second) << 20, static_cast<uint64_t>(second) << 20);
      clock->advance(1s);
    }
    progress.loading();
  }
  EXPECT_EQ(err.str(),
            "    Sending image: 10.0 MiB sent, 10% of 100.0 MiB, 1.0 MiB/s, 1m30s left\n"
            "    Sending image: 20.0 MiB sent, 20% of 100.0 MiB, 1.0 MiB/s, 1m20s left\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(TransferProgress, ShownDuringARealTransferOnATerminalAndStdoutStaysExact) {
  dz::testing::SshdFixture server;
  const auto remote = server.dir() / "remote";
  dz::testing::installRemoteDocker(server, remote);
  std::ofstream(remote / "loadline") << "Loaded image: localhost/app:latest\n";
  dz::testing::LocalEngine engine;
  dz::testing::TransferContext t(server, engine, 8 * 1024 * 1024);
  Pty pty;
  t.ctx.errFd = pty.slave;
  deploy::exportImage(t.ctx, commands::stackSshTarget(t.ctx, t.cfg, server.host(), server.port(), server.user(), false),
                      "app:latest");
  EXPECT_EQ(t.out.str(), "Loaded image: localhost/app:latest\n");
  const std::string err = t.err.str();
  EXPECT_THAT(err, ::testing::StartsWith("\r    Sending image: "));
  // The fake clock stands still, so the first draw is the only one.
  EXPECT_EQ(count(err, "Sending image"), 1u);
  EXPECT_THAT(err, ::testing::EndsWith("\r\x1b[K"));
}

}  // namespace
}  // namespace dz::commands
