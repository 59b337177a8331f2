#include "commands/cicd/git.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/process.hpp"

namespace dz::commands::cicd {

std::string gitOutput(const Context& ctx, const std::vector<std::string>& args, std::string_view what) {
  ProcessSpec spec;
  spec.argv = {"git"};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = ctx.env;
  spec.cwd = ctx.cwd;
  spec.captureStdout = true;
  spec.captureStderr = true;
  ProcessResult r;
  try {
    r = ctx.processes->run(spec);
  } catch (...) {
    rethrowWithContext(std::string(what));
  }
  if (r.exitCode != 0) throw Error(fmt::format("{}: exit status {}", what, r.exitCode));
  return r.out;
}

}  // namespace dz::commands::cicd
