// Streaming throughput of RunPipe against the OpenSSH client on loopback:
// both push the same bytes from a pipe into `cat >/dev/null` on the same
// test server with the same cipher. Each figure is the best of a few runs
// and covers the whole operation (connect, authenticate, transfer).
//
//   bench_ssh_throughput [bytes]     (default 1 GiB)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sshx/session.hpp"
#include "support/sshd_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 3;

// A pipe whose write end is fed `total` bytes by a background thread.
class FedPipe {
 public:
  explicit FedPipe(uint64_t total) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::fcntl(fds_[1], F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this, total] {
      std::string chunk(1 << 20, '\0');
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u) >> 13);
      uint64_t left = total;
      while (left > 0) {
        ssize_t w = ::write(fds_[1], chunk.data(), static_cast<size_t>(std::min<uint64_t>(left, chunk.size())));
        if (w <= 0) break;
        left -= static_cast<uint64_t>(w);
      }
      ::close(fds_[1]);
    });
  }
  ~FedPipe() {
    ::close(fds_[0]);
    thread_.join();
  }
  int readFd() const { return fds_[0]; }

 private:
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double runOurs(const dz::testing::SshdFixture& server, uint64_t bytes) {
  FedPipe input(bytes);
  auto start = Clock::now();
  dz::sshx::Client client = server.dial();
  dz::sshx::RunPipe(client, "cat >/dev/null", input.readFd(), {}, {});
  return seconds(start);
}

double runOpenSSH(const dz::testing::SshdFixture& server, uint64_t bytes, const std::string& cipher) {
  FedPipe input(bytes);
  std::vector<std::string> args = server.sshArgs();
  args.insert(args.begin() + 1, {"-c", cipher});
  args.push_back("cat >/dev/null");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, input.readFd(), 0);
  auto start = Clock::now();
  pid_t pid;
  int rc = posix_spawnp(&pid, "ssh", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) throw std::runtime_error("cannot start ssh");
  int status = 0;
  ::waitpid(pid, &status, 0);
  double took = seconds(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ssh failed");
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const uint64_t bytes = argc > 1 ? std::stoull(argv[1]) : (1ull << 30);
  try {
    dz::testing::SshdFixture server;
    const std::string cipher = server.dial().cipher();
    double ours = 1e300, theirs = 1e300;
    for (int i = 0; i < kRounds; ++i) {
      ours = std::min(ours, runOurs(server, bytes));
      theirs = std::min(theirs, runOpenSSH(server, bytes, cipher));
    }
    const double mb = static_cast<double>(bytes) / 1e6;
    std::printf("ssh_throughput: %.0f MB per run into 'cat >/dev/null', cipher %s, best of %d\n", mb, cipher.c_str(),
                kRounds);
    std::printf("  RunPipe          %8.1f MB/s  (%.2f s)\n", mb / ours, ours);
    std::printf("  OpenSSH client   %8.1f MB/s  (%.2f s)\n", mb / theirs, theirs);
    std::printf("  ratio            %8.2f      (goal >= 0.80)\n", theirs / ours);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ssh_throughput: %s\n", e.what());
    return 1;
  }
  return 0;
}
