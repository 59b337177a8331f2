#pragma once
#include <string>
#include <vector>

namespace dz::cli {
class Command;
// The subcommands help lists: not hidden, sorted by name.
std::vector<const Command*> visibleChildren(const Command& cmd);
// True when help shows a flag of the command's own (`inherited` false) or
// one it inherited (true).
bool hasVisibleFlags(const Command& cmd, bool inherited);
// The generated help text of a command.
std::string renderHelp(const Command& cmd);
// The flag table ("  -h, --help   help for x"), one line a flag.
std::string renderFlagUsages(const Command& cmd, bool inherited);
}  // namespace dz::cli
