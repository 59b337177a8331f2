// `pages push` against a fake platform that adds 50 ms to each answer (a
// slow link's round trip): a first push of 2,000 small files, an unchanged
// push of 20,000 files, the client's peak memory for 20,000 files, and one
// large file. Each figure of the default is printed beside the one of
// `--parallel 1`, one upload at a time. Every push runs the built binary
// as a child, so its time and peak memory are the client's alone; the fake
// runs in a child of its own. The uploads of the same first push are also
// timed over HTTP/2 against a fake that speaks it (TLS, ALPN h2) with the
// same latency; the built binary trusts only the system's certificates,
// so these run in this process through the push's own upload code.
//
//   bench_pages_push [big-file-MB]   (default 200)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/pages/page_uploads.hpp"
#include "config/config.hpp"
#include "support/fake_h2_server.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_dir.hpp"

namespace {

using dz::testing::FakeState;
using namespace std::chrono_literals;

constexpr int kCompany = 7;
constexpr auto kLatency = 50ms;
// Pages whose answers take kLatency; the others answer at once.
constexpr int kSlowPages[] = {70, 71, 72, 80, 81};
constexpr int kFastPages[] = {85, 86, 90};

// Runs the fake platform until the parent closes `stopFd`; reports its port.
[[noreturn]] void serveFake(int portFd, int stopFd) {
  {
    dz::testing::FakePlatform::Options options;
    options.threads = 96;  // more than the most uploads a push keeps in flight
    dz::testing::FakePlatform fake(options);
    fake.withState([](FakeState& s) {
      s.addCompany(kCompany, "Bench");
      for (int id : kSlowPages)
        s.pages.addPage(kCompany, dz::json::parse(fmt::format(R"({{"id": {}, "name": "p{}"}})", id, id)));
      for (int id : kFastPages)
        s.pages.addPage(kCompany, dz::json::parse(fmt::format(R"({{"id": {}, "name": "p{}"}})", id, id)));
      s.pages.keepContent = false;
    });
    for (int id : kSlowPages) {
      const std::string page = fmt::format("/api-n/{}/pages/{}", kCompany, id);
      fake.delay("PUT", page + "/files/{file}", kLatency, -1);
      fake.delay("GET", page + "/files", kLatency, -1);
      fake.delay("GET", page, kLatency, -1);
    }
    int port = fake.port();
    if (::write(portFd, &port, sizeof port) != sizeof port) ::_exit(2);
    ::close(portFd);
    char c;
    while (::read(stopFd, &c, 1) > 0) {
    }
  }
  ::_exit(0);
}

struct Run {
  int exitCode = -1;
  double seconds = 0;
  double peakMiB = 0;
  std::string out;
};

class Bench {
 public:
  Bench(int port) {
    env_.set("HOME", home_.path().string());
    env_.set("TALVO_CONFIG", (home_ / "talvo.json").string());
    env_.set("PATH", "/usr/bin:/bin");
    dz::config::Config cfg;
    cfg.APIToken = "bench-token";
    cfg.BaseURL = "http://127.0.0.1:" + std::to_string(port);
    dz::config::Save(env_, cfg);
  }

  const dz::testing::TempDir& project() const { return project_; }

  // `count` files of `size` random bytes in site/<name>/.
  void makeSite(const std::string& name, int count, size_t size) {
    std::mt19937_64 rng(42);
    std::string content(size, 'x');
    for (int i = 0; i < count; ++i) {
      for (auto& c : content) c = static_cast<char>('a' + rng() % 26);
      project_.write(fmt::format("{}/d{:03}/f{:05}.html", name, i % 200, i), content);
    }
  }

  // `dorezuze pages push --dir <name>` bound to `page`, as a child process.
  Run push(int page, const std::string& dir, const std::vector<std::string>& extra) {
    project_.write(".talvostate", fmt::format(R"({{"service":"page","active-target":"default","targets":{{"default":)"
                                              R"({{"company_id":{},"page_id":{},"page_name":"p{}","ssh":{{}}}}}}}})",
                                              kCompany, page, page));
    std::vector<std::string> args = {DZ_BENCH_BINARY, "pages", "push", "--dir", dir};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = env_.entries();
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string outPath = (home_ / "out.txt").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&fa, project_.path().c_str());
    Run r;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      rusage ru{};
      ::wait4(pid, &status, 0, &ru);
      r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      r.peakMiB = static_cast<double>(ru.ru_maxrss) / 1024.0;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&fa);
    std::ifstream in(outPath);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
  }

 private:
  dz::testing::TempDir home_, project_;
  dz::Environment env_;
};

struct H2Run {
  double seconds = -1;  // negative when an upload failed or went twice
  size_t connections = 0;
};

// The uploads of a first push of `dir` over HTTP/2, `parallel` at a time.
H2Run uploadOverHTTP2(const std::filesystem::path& dir, int parallel) {
  namespace pages = dz::commands::pages;
  dz::testing::FakeH2Server fake(
      [](const dz::testing::H2Request& r) {
        return dz::testing::H2Answer{
            .body =
                fmt::format(R"({{"path": "x", "size": {}, "modified_at": "2024-01-01T00:00:00Z"}})", r.body.size())};
      },
      {.delay = kLatency});
  dz::Context ctx;
  auto local = pages::collectPageUploadFiles(ctx, dir.string(), "", false);
  const dz::api::Client client(fake.baseURL(), "bench-token", {.caCertificates = fake.certificate()});
  dz::CancelToken cancel;
  const auto start = std::chrono::steady_clock::now();
  pages::uploadPageFiles(ctx, client.cancellableBy(cancel, 1 << 16).multiplexed(static_cast<size_t>(parallel)),
                         kCompany, 70, *local.root, local.files, parallel, cancel, [](size_t) {});
  H2Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.connections = fake.connections();
  if (fake.requests().size() != local.files.size()) {
    std::fprintf(stderr, "HTTP/2 uploads: %zu requests for %zu files\n", fake.requests().size(), local.files.size());
    r.seconds = -1;
  }
  return r;
}

bool expect(const Run& r, const std::string& summary) {
  if (r.exitCode == 0 && r.out.find(summary) != std::string::npos) return true;
  std::fprintf(stderr, "unexpected result (exit %d), wanted %s\n%s\n", r.exitCode, summary.c_str(),
               r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0).c_str());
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

  bool ok = true;
  {
    Bench b(port);
    b.makeSite("small", 2000, 1024);
    b.makeSite("large", 20000, 1024);
    {
      b.project().write("big/big.bin", "");
      std::ofstream big(b.project() / "big/big.bin", std::ios::binary);
      std::mt19937_64 rng(7);
      std::vector<char> chunk(1 << 20);
      for (size_t mb = 0; mb < bigMB; ++mb) {
        for (auto& c : chunk) c = static_cast<char>(rng());
        big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      }
    }

    // A first push of 2,000 files, each on a page of its own.
    Run small1 = b.push(70, "small", {"--parallel", "1"});
    Run small16 = b.push(71, "small", {});
    Run small64 = b.push(72, "small", {"--parallel", "64"});
    for (const Run* r : {&small1, &small16, &small64}) ok &= expect(*r, "synchronized: 2000 uploaded, 0 skipped");

    // 20,000 files: the first push fills the page, the next ones compare.
    Run fill = b.push(80, "large", {"--parallel", "64"});
    ok &= expect(fill, "synchronized: 20000 uploaded, 0 skipped");
    Run same1 = b.push(80, "large", {"--parallel", "1"});
    Run same16 = b.push(80, "large", {});
    for (const Run* r : {&same1, &same16})
      ok &= expect(*r, "synchronized: 0 uploaded, 20000 skipped") && expect(*r, "[skip] No changed files to upload");

    // Peak memory of a first push of 20,000 files; without the added
    // latency, which does not change what is held.
    Run mem1 = b.push(85, "large", {"--parallel", "1"});
    Run mem16 = b.push(86, "large", {});
    for (const Run* r : {&mem1, &mem16}) ok &= expect(*r, "synchronized: 20000 uploaded, 0 skipped");

    Run big = b.push(90, "big", {});
    ok &= expect(big, "synchronized: 1 uploaded, 0 skipped");

    const H2Run h2x1 = uploadOverHTTP2(b.project() / "small", 1);
    const H2Run h2x16 = uploadOverHTTP2(b.project() / "small", 16);
    const H2Run h2x64 = uploadOverHTTP2(b.project() / "small", 64);
    ok &= h2x1.seconds >= 0 && h2x16.seconds >= 0 && h2x64.seconds >= 0;

    std::printf("added latency per answer: %lld ms\n", static_cast<long long>(kLatency.count()));
    std::printf("first push, 2,000 x 1 KiB:   %7.2f s default (16)   %7.2f s --parallel 64   %7.2f s --parallel 1\n",
                small16.seconds, small64.seconds, small1.seconds);
    std::printf(
        "  over HTTP/2, uploads only: %7.2f s default (16)   %7.2f s --parallel 64   %7.2f s --parallel 1"
        "   (%zu, %zu, %zu connections)\n",
        h2x16.seconds, h2x64.seconds, h2x1.seconds, h2x16.connections, h2x64.connections, h2x1.connections);
    std::printf("first push, 20,000 x 1 KiB:  %7.2f s --parallel 64\n", fill.seconds);
    std::printf("unchanged push, 20,000:      %7.3f s default        %7.3f s --parallel 1\n", same16.seconds,
                same1.seconds);
    std::printf("peak memory, 20,000 files:   %7.1f MiB default     %7.1f MiB --parallel 1   (first push)\n",
                mem16.peakMiB, mem1.peakMiB);
    std::printf("peak memory, unchanged:      %7.1f MiB default     %7.1f MiB --parallel 1\n", same16.peakMiB,
                same1.peakMiB);
    std::printf("large file, %zu MB:          %7.2f s = %.1f MB/s, peak memory %.1f MiB (no added latency)\n", bigMB,
                big.seconds, static_cast<double>(bigMB) / big.seconds, big.peakMiB);
  }

  ::close(stopPipe[1]);
  int childStatus = 0;
  ::waitpid(child, &childStatus, 0);
  return ok ? 0 : 1;
}
