#include "support/run_command.hpp"

#include <sstream>

#include "base/context.hpp"
#include "base/process.hpp"
#include "commands/root.hpp"

namespace dz::testing {

CommandResult runCommand(const std::vector<std::string>& args, const CommandSetup& setup) {
  std::istringstream in(setup.input);
  std::ostringstream out, err;
  Context ctx;
  ctx.in = &in;
  ctx.out = &out;
  ctx.err = &err;
  ctx.env = setup.env;
  ctx.cwd = setup.cwd;
  CommandResult r;
  r.exitCode = commands::runMain(ctx, args);
  r.out = out.str();
  r.err = err.str();
  return r;
}

std::filesystem::path binaryPath() { return DZ_TEST_BINARY; }

CommandResult runBinary(const std::vector<std::string>& args, const CommandSetup& setup) {
  ProcessSpec spec;
  spec.argv = {binaryPath().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = setup.env;
  spec.cwd = setup.cwd;
  spec.captureStdout = true;
  spec.captureStderr = true;
  spec.input = setup.input;
  auto res = runProcess(spec);
  return {res.exitCode, res.out, res.err};
}

}  // namespace dz::testing
