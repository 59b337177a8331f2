#pragma once
// Shell completion: the scripts only call the program's hidden completion
// entry point, which answers from the live command tree, so they never go
// out of date.
#include <string>
#include <vector>

#include "base/context.hpp"

namespace dz::cli {
class Command;

inline constexpr const char* kCompleteCommand = "__complete";
// The one line of an answer that leaves the value to the shell's own
// completion of directory names.
inline constexpr const char* kCompleteDirectories = ":directories";
// The one line of an answer that says a flag's values are known and none
// fits, so the shell must not fall back to file names.
inline constexpr const char* kCompleteNothing = ":nothing";

// Prints "candidate\tdescription" lines for the last word of `words`
// (the words after the program name; the last one is being typed): the
// subcommands, the flags not yet given, or the values of the flag before
// it.
void completeWords(Command& root, Context& ctx, const std::vector<std::string>& words);

std::string bashCompletionScript(const std::string& program);
std::string zshCompletionScript(const std::string& program);
std::string fishCompletionScript(const std::string& program);
}  // namespace dz::cli
