#include "term/output.hpp"

#include "base/strings.hpp"
#include "term/color.hpp"
#include "term/visible.hpp"
#include "term/width.hpp"

namespace dz::term {

std::string padRight(std::string_view s, size_t width) {
  std::string out(s);
  size_t n = displayWidth(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

void section(std::ostream& out, std::string_view title) { out << bold(blue(title)) << '\n'; }

std::string stepLabel(std::string_view text) { return bold(blue("==> " + std::string(text))); }

void field(std::ostream& out, std::string_view label, std::string_view value) {
  out << "  " << padRight(dim(std::string(label) + ":"), 11) << ' ' << visible(value) << '\n';
}

void field(std::ostream& out, std::string_view label, std::string_view value,
           const std::function<std::string(std::string_view)>& style) {
  const std::string shown = visible(value);
  out << "  " << padRight(dim(std::string(label) + ":"), 11) << ' ' << (style ? style(shown) : shown) << '\n';
}

std::string statusBool(bool b) { return statusBoolStyle(b, statusBoolText(b)); }
std::string statusBoolText(bool b) { return b ? "enabled" : "disabled"; }
std::string statusBoolStyle(bool b, std::string_view text) { return b ? green(text) : yellow(text); }

std::string stateLabel(std::string_view state) {
  if (state == "ok" || state == "up" || state == "ready" || state == "started" || state == "running")
    return green(state);
  if (state == "down" || state == "stopped" || state == "disabled") return yellow(state);
  if (state == "error" || state == "failed" || state == "crashed") return red(state);
  if (state.empty()) return dim("-");
  return std::string(state);
}

std::string okLabel() { return green("[ok]"); }
std::string skipLabel() { return yellow("[skip]"); }
std::string errLabel() { return red("[fail]"); }
std::string warnLabel() { return yellow("[warn]"); }

}  // namespace dz::term
