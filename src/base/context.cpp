#include "base/context.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/build_info.hpp"

namespace dz {

ServiceAddresses::ServiceAddresses() : releaseSite(build::kReleaseSiteURL), usageCollector(build::kUsageCollectorURL) {}

Context Context::fromProcess() {
  Context ctx;
  ctx.inFd = STDIN_FILENO;
  ctx.outFd = STDOUT_FILENO;
  ctx.errFd = STDERR_FILENO;
  ctx.env = Environment::fromProcess();
  std::error_code ec;
  ctx.cwd = std::filesystem::current_path(ec);
  if (ec) ctx.cwd = ".";
  ctx.usageEvents = true;
  ctx.updateCheck = true;
  ctx.exit = [](int code) {
    endChildGroups();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(code);
  };
  return ctx;
}

bool Context::stdinIsTerminal() const { return inFd >= 0 && ::isatty(inFd) == 1; }
bool Context::stdoutIsTerminal() const { return outFd >= 0 && ::isatty(outFd) == 1; }
bool Context::stderrIsTerminal() const { return errFd >= 0 && ::isatty(errFd) == 1; }

std::unique_ptr<ChildProcess> Context::startStreaming(const ProcessSpec& spec) const {
  ChildProcess::Options options;
  if (errFd >= 0) {
    err->flush();
    options.stderrFd = errFd;
  } else {
    options.stderrSink = err;
  }
  return processes->start(spec, options);
}

}  // namespace dz
