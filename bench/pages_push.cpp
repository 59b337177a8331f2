// `pages push` throughput over loopback: 2,000 small files, then one large
// file, then a push with nothing changed. The fake platform runs in a child
// process, so the peak memory printed is the client's alone.
//
//   bench_pages_push [big-file-MB]   (default 200)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "support/fake_platform.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::CommandResult;
using dz::testing::CommandSetup;
using dz::testing::FakeState;

constexpr int kSmallFiles = 2000;
constexpr size_t kSmallSize = 1024;

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long peakRSSKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Runs the fake platform until the parent closes `stopFd`; reports its port.
[[noreturn]] void serveFake(int portFd, int stopFd) {
  {
    dz::testing::FakePlatform fake;
    fake.withState([](FakeState& s) {
      s.addCompany(7, "Bench");
      s.pages.addPage(7, dz::json::parse(R"({"id": 70, "name": "bench", "domain": "bench.talvo.page"})"));
      s.pages.keepContent = false;
    });
    int port = fake.port();
    if (::write(portFd, &port, sizeof port) != sizeof port) ::_exit(2);
    ::close(portFd);
    char c;
    while (::read(stopFd, &c, 1) > 0) {
    }
  }
  ::_exit(0);
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

struct Timed {
  CommandResult r;
  double seconds;
  double clientCPU;
};

Timed push(const CommandSetup& setup, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"pages", "push", "--dir", "site"};
  args.insert(args.end(), extra.begin(), extra.end());
  const double cpu0 = cpuSeconds();
  auto start = std::chrono::steady_clock::now();
  CommandResult r = dz::testing::runCommand(args, setup);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {r, s, cpuSeconds() - cpu0};
}

bool expect(const Timed& t, const std::string& summary) {
  if (t.r.exitCode == 0 && contains(t.r.out, summary)) return true;
  std::fprintf(stderr, "unexpected result (exit %d), wanted %s\n%s%s", t.r.exitCode, summary.c_str(),
               t.r.out.substr(t.r.out.size() > 2000 ? t.r.out.size() - 2000 : 0).c_str(), t.r.err.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t bigMB = argc > 1 ? std::stoul(argv[1]) : 200;

  int portPipe[2], stopPipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) return 2;
  // Fork before this process starts any thread.
  pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::close(portPipe[0]);
    ::close(stopPipe[1]);
    serveFake(portPipe[1], stopPipe[0]);
  }
  ::close(portPipe[1]);
  ::close(stopPipe[0]);
  int port = 0;
  if (::read(portPipe[0], &port, sizeof port) != sizeof port) return 2;

  int status = 0;
  {
    dz::testing::TempDir home, project;
    CommandSetup setup;
    setup.env.set("HOME", home.path().string());
    setup.env.set("TALVO_CONFIG", (home / "talvo.json").string());
    setup.env.set("PATH", "/usr/bin:/bin");
    setup.cwd = project.path();
    dz::config::Config cfg;
    cfg.APIToken = "bench-token";
    cfg.BaseURL = "http://127.0.0.1:" + std::to_string(port);
    dz::config::Save(setup.env, cfg);
    project.write(".talvostate", R"({"service":"page","active-target":"default","targets":{"default":)"
                                 R"({"company_id":7,"page_id":70,"page_name":"bench","ssh":{}}}})");
    project.write("skip-big", "big.bin\n");

    std::mt19937_64 rng(42);
    std::string small(kSmallSize, 'x');
    for (int i = 0; i < kSmallFiles; ++i) {
      for (auto& c : small) c = static_cast<char>('a' + rng() % 26);
      char rel[64];
      std::snprintf(rel, sizeof rel, "site/d%02d/f%04d.html", i % 40, i);
      project.write(rel, small);
    }
    {
      std::ofstream big(project / "site/big.bin", std::ios::binary);
      std::vector<char> chunk(1 << 20);
      for (size_t mb = 0; mb < bigMB; ++mb) {
        for (auto& c : chunk) c = static_cast<char>(rng());
        big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }
    const long rssBefore = peakRSSKiB();

    Timed smallPush = push(setup, {"--ignore-file", "skip-big"});
    const long rssAfterSmall = peakRSSKiB();
    Timed bigPush = push(setup, {});
    const long rssAfterBig = peakRSSKiB();
    Timed again = push(setup, {});

    bool ok = expect(smallPush, "synchronized: 2000 uploaded, 0 skipped") &&
              expect(bigPush, "synchronized: 1 uploaded, 2000 skipped") &&
              expect(again, "synchronized: 0 uploaded, 2001 skipped") &&
              expect(again, "[skip] No changed files to upload");
    if (!ok) status = 1;

    std::printf("small files:         %d x %zu B in %.2f s = %.0f files/s (client CPU %.2f s)\n", kSmallFiles,
                kSmallSize, smallPush.seconds, kSmallFiles / smallPush.seconds, smallPush.clientCPU);
    std::printf("large file:          %zu MB in %.2f s = %.1f MB/s (client CPU %.2f s)\n", bigMB, bigPush.seconds,
                static_cast<double>(bigMB) / bigPush.seconds, bigPush.clientCPU);
    std::printf("unchanged push:      %.1f ms (2,001 files compared, no upload)\n", again.seconds * 1000);
    std::printf("peak memory (RSS):   %.1f MiB before, %.1f MiB after the small files, %.1f MiB after the large file\n",
                rssBefore / 1024.0, rssAfterSmall / 1024.0, rssAfterBig / 1024.0);
  }

  ::close(stopPipe[1]);
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  return status;
}
