#pragma once
// Starting a test daemon (sshd, dockerd) as a child that dies with the test
// process even when a test crashes, in a process group of its own so that
// stopping it ends what it started as well.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace dz::testing {

// Forks and executes `program` with `args` (argv[0] included) and a fixed
// PATH, standard input from /dev/null and both outputs appended to `log`.
// Returns the child's process ID (its group's too).
pid_t startDaemon(const char* program, std::vector<std::string> args, const std::filesystem::path& log);

}  // namespace dz::testing
