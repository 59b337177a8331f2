#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/context.hpp"
#include "base/process.hpp"
#include "commands/root.hpp"
#include "term/color.hpp"
#include "term/plain_stream.hpp"

int main(int argc, char** argv) {
  dz::Context ctx = dz::Context::fromProcess();
  dz::term::setColorEnabled(dz::term::decideColor(ctx.env, ctx.stdoutIsTerminal()));
  // Colour follows each stream: standard error that is not a terminal gets
  // the same text without escape codes.
  dz::term::PlainTextBuffer plainErr(std::cerr.rdbuf());
  if (dz::term::colorEnabled() && !ctx.stderrIsTerminal()) std::cerr.rdbuf(&plainErr);
  std::vector<std::string> args(argv + 1, argv + argc);
  int code = dz::commands::runMain(ctx, args);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  dz::endChildGroups();
  // Leave at once: background tasks still running are abandoned.
  std::_Exit(code);
}
