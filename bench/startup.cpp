// Whole-process start-up cost: `dorezuze version` and `dorezuze --help`
// against /bin/true, each run many times; prints the medians.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::stoi(argv[1]) : 200;
  const std::string bin = DZ_BENCH_BINARY;
  double base = medianMs({"/bin/true"}, runs);
  double version = medianMs({bin, "version"}, runs);
  double help = medianMs({bin, "--help"}, runs);
  std::printf("runs each:          %d\n", runs);
  std::printf("/bin/true:          %.2f ms\n", base);
  std::printf("dorezuze version:   %.2f ms (+%.2f ms)\n", version, version - base);
  std::printf("dorezuze --help:    %.2f ms (+%.2f ms)\n", help, help - base);
  return 0;
}
