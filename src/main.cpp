#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/context.hpp"
#include "commands/root.hpp"
#include "term/color.hpp"

int main(int argc, char** argv) {
  dz::Context ctx = dz::Context::fromProcess();
  dz::term::setColorEnabled(dz::term::decideColor(ctx.env, ctx.stdoutIsTerminal()));
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = dz::commands::runMain(ctx, args);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // Leave at once: background tasks still running are abandoned.
  std::_Exit(code);
}
