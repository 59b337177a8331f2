/*
 * Runs the command line under test from one CommandSetup, either inside the test process on string
 * streams or as a child process of the built binary. Both ways give the same CommandResult. The
 * in-process run also takes clock, processes and addresses from the setup; the child gets
 * arguments, environment, directory and input, so those three have no effect on it.
 */
#include "support/run_command.hpp"

#include <sstream>

#include "base/context.hpp"
#include "base/process.hpp"
#include "commands/root.hpp"
#include "support/fake_clock.hpp"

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
  ctx.clock = setup.clock ? setup.clock : std::make_shared<FakeClock>();
  // Unlike the clock and the addresses, an unset value is not replaced here: the Context keeps the
  // one it was built with.
  if (setup.processes) ctx.processes = setup.processes;
  ctx.addresses = setup.addresses ? *setup.addresses : unreachableAddresses();
  ctx.usageEvents = setup.usageEvents;
  CommandResult r;
  r.exitCode = commands::runMain(ctx, args);
  r.out = out.str();
  r.err = err.str();
  return r;
}

ServiceAddresses unreachableAddresses() {
  // Port 9 (discard) on loopback: connections are refused at once.
  const std::string nowhere = "http://127.0.0.1:9";
  ServiceAddresses a;
  a.githubAPI = a.githubWeb = a.gitlabAPI = a.bitbucketAPI = a.releaseSite = nowhere;
  a.usageCollector = nowhere + "/collect";
  return a;
}

std::filesystem::path binaryPath() { return DZ_TEST_BINARY; }

CommandResult runBinary(const std::vector<std::string>& args, const CommandSetup& setup) {
  ProcessSpec spec;
  // argv[0] is the binary itself; the caller's arguments follow from argv[1].
  spec.argv = {binaryPath().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = setup.env;
  // The binary always may send usage events; honour the setup's switch
  // through the standard opt-out.
  if (!setup.usageEvents && !spec.env.lookup("DO_NOT_TRACK")) spec.env.set("DO_NOT_TRACK", "1");
  spec.cwd = setup.cwd;
  spec.captureStdout = true;
  spec.captureStderr = true;
  spec.input = setup.input;
  auto res = runProcess(spec);
  return {res.exitCode, res.out, res.err};
}

}  // namespace dz::testing
