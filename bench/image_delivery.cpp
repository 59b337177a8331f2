// Image delivery over a slow link against the usual pipeline. A FROM
// scratch image (one large base layer of binaries, one small file on top,
// about 300 MB by default) is built with podman in a private store and
// sent to the bench's SSH server by exportImage and by
// `podman save | ssh host docker load` (the OpenSSH client). The stack's
// engine is a real dockerd (classic store, reads gzip) and podman with a
// store of its own (reads zstd). Three cases, side by side:
//   (a) after a one-file change (the stack has the previous image),
//   (b) a first push (the stack is empty),
// both through a relay at 50 Mbit/s with 20 ms delay each way, and
//   (c) a first push over plain loopback.
// The peak memory is this process's (the relay runs in a child), reset
// before each of our runs.
//
//   bench_image_delivery [megabytes]     (default 300)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/context.hpp"
#include "base/process.hpp"
#include "base/strings.hpp"
#include "bench_support.hpp"
#include "deploy/image_transfer.hpp"
#include "dockerx/engine.hpp"
#include "sshx/quote.hpp"
#include "support/dockerd_fixture.hpp"
#include "support/sshd_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr double kLinkBytesPerSecond = 50e6 / 8;
constexpr auto kLinkDelay = std::chrono::milliseconds(20);

// ---- the relay: a child process forwarding 127.0.0.1:<port> to the SSH
// server, each direction delayed and paced to the link's rate.

void pump(int from, int to) {
  struct Chunk {
    Clock::time_point arrived;
    std::string data;
  };
  std::deque<Chunk> queue;
  size_t queued = 0;
  bool open = true;
  Clock::time_point free = Clock::now();  // when the link is idle again
  char buf[16384];
  while (open || !queue.empty()) {
    int timeout = -1;
    if (!queue.empty()) {
      auto due = std::max(queue.front().arrived + kLinkDelay, free);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
      timeout = wait > 0 ? static_cast<int>(wait) : 0;
    }
    pollfd p{from, POLLIN, 0};
    // Holding about a bandwidth-delay product and a little more.
    const bool room = open && queued < (1 << 20);
    if (::poll(&p, room ? 1 : 0, timeout) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) {
        open = false;
      } else {
        queue.push_back({Clock::now(), std::string(buf, static_cast<size_t>(n))});
        queued += static_cast<size_t>(n);
      }
    }
    while (!queue.empty() && std::max(queue.front().arrived + kLinkDelay, free) <= Clock::now()) {
      Chunk c = std::move(queue.front());
      queue.pop_front();
      queued -= c.data.size();
      for (size_t off = 0; off < c.data.size();) {
        ssize_t w = ::write(to, c.data.data() + off, c.data.size() - off);
        if (w <= 0) return;
        off += static_cast<size_t>(w);
      }
      free = std::max(free, Clock::now()) + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                static_cast<double>(c.data.size()) / kLinkBytesPerSecond));
    }
  }
  ::shutdown(to, SHUT_WR);
}

int listenLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("relay: cannot listen");
  port = ntohs(a.sin_port);
  return fd;
}

int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Starts the relay in a child (which dies with this process); returns its
// pid and sets `port`.
pid_t startRelay(int target, int& port) {
  int listener = listenLoopback(port);
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(listener);
    return pid;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  for (;;) {
    int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int server = connectLoopback(target);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::thread([client, server] {
      std::thread up(pump, client, server);
      pump(server, client);
      up.join();
      ::close(client);
      ::close(server);
    }).detach();
  }
}

// ---- images and engines

dz::Environment benchEnv() {
  dz::Environment env = dz::Environment::fromProcess();
  env.set("PATH", "/usr/sbin:/usr/bin:/sbin:/bin");
  env.set("BUILDAH_ISOLATION", "chroot");
  return env;
}

void mustRun(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  dz::ProcessSpec spec;
  spec.argv = argv;
  spec.env = benchEnv();
  if (!cwd.empty()) spec.cwd = cwd;
  spec.captureStdout = spec.captureStderr = true;
  dz::ProcessResult r = dz::runProcess(spec);
  if (r.exitCode != 0) throw std::runtime_error(dz::join(argv, " ") + ": " + r.err);
}

// The machine's own programs and libraries, end to end, up to the size
// (repeated if there are too few): content that compresses as an
// application's binaries do.
void writeBinaries(const fs::path& path, long megabytes) {
  std::ofstream out(path, std::ios::binary);
  const long long total = megabytes * 1000LL * 1000LL;
  long long written = 0;
  std::vector<char> buf(1 << 20);
  while (written < total) {
    const long long before = written;
    for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/libexec"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (written >= total) return;
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        while (written < total && in.read(buf.data(), static_cast<std::streamsize>(buf.size())).gcount() > 0) {
          const auto n = std::min<long long>(in.gcount(), total - written);
          out.write(buf.data(), n);
          written += n;
        }
      }
    }
    if (written == before) throw std::runtime_error("no files to build the layer from");
  }
}

void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Figures {
  double ours = 0, theirs = 0;
  long peakKb = 0;
};

struct Bench {
  fs::path local;
  dz::testing::SshdFixture& server;
  int relayPort;
  std::function<void()> emptyRemote;
  std::function<void(const std::string&)> removeRemote;

  dz::deploy::SshTarget target(bool throughRelay) const {
    dz::deploy::SshTarget t;
    t.host = server.host();
    t.port = throughRelay ? relayPort : server.port();
    t.user = server.user();
    t.privateKey = server.clientKey().PrivateKeyOpenSSH;
    return t;
  }

  double ours(const std::string& tag, bool throughRelay, long& peakKb) const {
    std::ostringstream out, err;
    dz::Context ctx;
    ctx.out = &out;
    ctx.err = &err;
    ctx.env = benchEnv();
    dz::dockerx::setEngineArguments(storeArgs(local));
    dz::dockerx::selectEngine("podman");
    resetPeakRss();
    auto start = Clock::now();
    dz::deploy::exportImage(ctx, target(throughRelay), tag);
    double took = seconds(start);
    peakKb = std::max(peakKb, peakRssKb());
    return took;
  }

  double theirs(const std::string& tag, bool throughRelay) const {
    std::vector<std::string> ssh = server.sshArgs();
    for (size_t i = 0; i + 1 < ssh.size(); ++i)
      if (ssh[i] == "-p" && throughRelay) ssh[i + 1] = std::to_string(relayPort);
    // The relay's port is another known_hosts entry: the key is the same.
    ssh.insert(ssh.begin() + 1, {"-o", "HostKeyAlias=[127.0.0.1]:" + std::to_string(server.port())});
    // The same work as exportImage: the load, then the tag on the side.
    std::vector<std::string> load = ssh, retag = ssh;
    load.push_back("docker load");
    retag.push_back("docker tag localhost/" + tag + " " + tag);
    return runShell(dz::sshx::shellJoin(podman(local, {"save", tag})) + " | " + dz::sshx::shellJoin(load) +
                    " >/dev/null 2>&1 && " + dz::sshx::shellJoin(retag));
  }

  // (a), (b) and (c) for one stack engine.
  std::vector<Figures> run() const {
    Figures a, b, c;
    emptyRemote();
    b.ours = ours("app:1", true, b.peakKb);
    emptyRemote();
    b.theirs = theirs("app:1", true);
    // The stack has app:1; app:2 changes one file.
    a.ours = ours("app:2", true, a.peakKb);
    removeRemote("app:2");
    a.theirs = theirs("app:2", true);
    emptyRemote();
    c.ours = ours("app:1", false, c.peakKb);
    emptyRemote();
    c.theirs = theirs("app:1", false);
    return {a, b, c};
  }
};

void print(const char* engine, const std::vector<Figures>& f) {
  const char* names[] = {"(a) one-file change, 50 Mbit/s", "(b) first push, 50 Mbit/s", "(c) first push, loopback"};
  std::printf("  stack engine: %s\n", engine);
  std::printf("    %-34s %10s %12s %9s %12s\n", "case", "ours", "save|load", "speed-up", "peak memory");
  for (size_t i = 0; i < f.size(); ++i)
    std::printf("    %-34s %8.2f s %10.2f s %8.1fx %9.1f MiB\n", names[i], f[i].ours, f[i].theirs,
                f[i].theirs / f[i].ours, static_cast<double>(f[i].peakKb) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const long megabytes = argc > 1 ? std::stol(argv[1]) : 300;
  try {
    dz::testing::SshdFixture server;
    int relayPort = 0;
    const pid_t relay = startRelay(server.port(), relayPort);

    dz::testing::TempDir local, remote, work;
    writeBinaries(work / "base.bin", megabytes);
    std::ofstream(work / "Dockerfile") << "FROM scratch\nCOPY base.bin /base.bin\nCOPY own.txt /own.txt\n";
    for (std::string v : {"1", "2"}) {
      std::ofstream(work / "own.txt") << "version " << v << "\n";
      mustRun(podman(local.path(), {"build", "-q", "-t", "app:" + v, "."}), work.path());
    }
    std::printf("image_delivery: %ld MB base layer of binaries + one small file, podman save locally\n", megabytes);

    try {
      dz::testing::DockerdFixture dockerd;
      dockerd.installAsRemoteDocker(server);
      Bench bench{local.path(), server, relayPort, [&] { dockerd.removeAllImages(); },
                  [&](const std::string& tag) {
                    dockerd.docker({"rmi", tag});
                  }};
      print("dockerd 20.10 (classic store, gzip)", bench.run());
    } catch (const dz::testing::DockerdUnavailable& e) {
      std::printf("  stack engine: dockerd: skipped (%s)\n", e.what());
    }

    const std::string wrapper = "#!/bin/sh\nexec " + dz::sshx::shellJoin(podman(remote.path(), {})) + " \"$@\"\n";
    server.addScript("docker", wrapper);
    Bench bench{local.path(), server, relayPort,
                [&] {
                  mustRun(podman(remote.path(), {"rmi", "-a", "-f"}));
                },
                [&](const std::string& tag) {
                  mustRun(podman(remote.path(), {"rmi", tag}));
                }};
    print("podman (zstd)", bench.run());
    ::kill(relay, SIGKILL);
    ::waitpid(relay, nullptr, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "image_delivery: %s\n", e.what());
    return 1;
  }
  return 0;
}
