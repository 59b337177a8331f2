#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "base/context.hpp"
#include "cli/command.hpp"

namespace dz::commands::stacks {

// `stacks logs`: streams the stack's container logs as they arrive.
std::unique_ptr<cli::Command> NewLogsCmd();

// One stream line: a {"stream","line"} frame goes to stdout, or to stderr
// when its stream is "stderr"; anything else is printed raw on stdout.
void printLogLine(const Context& ctx, const std::string& line);

// What printLogLine shows of a line, before control characters are escaped.
struct LogLine {
  std::string text;
  bool toStderr = false;
};
LogLine decodeLogLine(const std::string& line);

}  // namespace dz::commands::stacks
