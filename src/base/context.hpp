#pragma once
// What a command may touch of its process: streams, environment and the
// working directory. main() fills it from the real process; tests build
// one around string streams.
#include <filesystem>
#include <iostream>

#include "base/env.hpp"

namespace dz {

struct Context {
  std::istream* in = &std::cin;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // File descriptor behind `in`, or -1 when it is not a real file (tests);
  // raw-mode secret input needs it.
  int inFd = -1;
  // File descriptor behind `out`, or -1; used for terminal checks.
  int outFd = -1;
  Environment env;
  std::filesystem::path cwd;

  static Context fromProcess();

  // Resolves a path relative to the working directory.
  std::filesystem::path resolve(const std::filesystem::path& p) const {
    return p.is_absolute() ? p : cwd / p;
  }
  bool stdinIsTerminal() const;
  bool stdoutIsTerminal() const;
};

}  // namespace dz
