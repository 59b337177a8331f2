// Whole-process start-up cost: `dorezuze version`, `dorezuze --help` and a
// shell-completion request, each run many times, next to /bin/true and to
// another command-line client's `gh --version` when it is installed; prints
// the medians and how many times faster than `gh --version` each one is
// (goal: at least 15).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

double runOnceMs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) {
    std::perror("spawn");
    return -1;
  }
  int status;
  waitpid(pid, &status, 0);
  auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&fa);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double medianMs(const std::vector<std::string>& argv, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(runOnceMs(argv));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The first executable called `name` on PATH, or empty.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::stoi(argv[1]) : 200;
  const std::string bin = DZ_BENCH_BINARY;
  const std::string gh = onPath("gh");
  double base = medianMs({"/bin/true"}, runs);
  double ghVersion = gh.empty() ? 0 : medianMs({gh, "--version"}, runs);
  struct Case {
    const char* label;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"dorezuze version:   ", {bin, "version"}},
      {"dorezuze --help:    ", {bin, "--help"}},
      {"completion request: ", {bin, "__complete", "stacks", ""}},
  };
  std::printf("runs each:          %d\n", runs);
  std::printf("/bin/true:          %.2f ms\n", base);
  if (gh.empty()) {
    std::printf("gh --version:       not installed (Debian package gh), no ratio\n");
  } else {
    std::printf("gh --version:       %.2f ms\n", ghVersion);
  }
  bool met = true;
  for (const auto& c : cases) {
    double ms = medianMs(c.argv, runs);
    std::printf("%s%.2f ms (+%.2f ms)", c.label, ms, ms - base);
    if (!gh.empty()) {
      double ratio = ghVersion / ms;
      met = met && ratio >= 15;
      std::printf(", %.1fx faster than gh --version", ratio);
    }
    std::printf("\n");
  }
  if (!gh.empty()) std::printf("goal (each at least 15x faster): %s\n", met ? "met" : "missed");
  return 0;
}
