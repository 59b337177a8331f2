#include "base/context.hpp"

#include <unistd.h>

namespace dz {

Context Context::fromProcess() {
  Context ctx;
  ctx.inFd = STDIN_FILENO;
  ctx.outFd = STDOUT_FILENO;
  ctx.env = Environment::fromProcess();
  std::error_code ec;
  ctx.cwd = std::filesystem::current_path(ec);
  if (ec) ctx.cwd = ".";
  return ctx;
}

bool Context::stdinIsTerminal() const { return inFd >= 0 && ::isatty(inFd) == 1; }
bool Context::stdoutIsTerminal() const { return outFd >= 0 && ::isatty(outFd) == 1; }

}  // namespace dz
