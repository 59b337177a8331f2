#pragma once
#include <string>
#include <string_view>

#include "base/env.hpp"

namespace dz::term {

// Decided once at start-up: colour only when NO_COLOR is unset or empty
// and standard output is a terminal.
bool colorEnabled();
void setColorEnabled(bool on);
bool decideColor(const Environment& env, bool stdoutIsTerminal);

std::string color(std::string_view code, std::string_view s);
inline std::string bold(std::string_view s) { return color("1", s); }
inline std::string dim(std::string_view s) { return color("2", s); }
inline std::string red(std::string_view s) { return color("31", s); }
inline std::string green(std::string_view s) { return color("32", s); }
inline std::string yellow(std::string_view s) { return color("33", s); }
inline std::string blue(std::string_view s) { return color("34", s); }
inline std::string cyan(std::string_view s) { return color("36", s); }

}  // namespace dz::term
