#pragma once
#include <string>

namespace dz::cli {
class Command;
// The generated help text of a command.
std::string renderHelp(const Command& cmd);
// The flag table ("  -h, --help   help for x"), one line a flag.
std::string renderFlagUsages(const Command& cmd, bool inherited);
}  // namespace dz::cli
