#include "term/color.hpp"

#include <atomic>

namespace dz::term {

namespace {
std::atomic<bool> g_color{false};
}

bool colorEnabled() { return g_color.load(std::memory_order_relaxed); }
void setColorEnabled(bool on) { g_color.store(on, std::memory_order_relaxed); }

bool decideColor(const Environment& env, bool stdoutIsTerminal) {
  // A dumb terminal shows escape codes as text.
  return env.get("NO_COLOR").empty() && env.get("TERM") != "dumb" && stdoutIsTerminal;
}

std::string color(std::string_view code, std::string_view s) {
  if (!colorEnabled() || s.empty()) return std::string(s);
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += s;
  out += "\x1b[0m";
  return out;
}

}  // namespace dz::term
