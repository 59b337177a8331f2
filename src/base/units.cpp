#include "base/units.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>

namespace dz {

std::string formatByteCount(int64_t n) {
  if (n < 1024) return fmt::format("{} B", n);
  static constexpr char kUnits[] = "KMGTP";
  int64_t div = 1024;
  size_t unit = 0;
  while (n / div >= 1024 && kUnits[unit] != 'P') {
    div *= 1024;
    ++unit;
  }
  return fmt::format("{:.1f} {}iB", static_cast<double>(n) / static_cast<double>(div), kUnits[unit]);
}

std::string formatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? static_cast<uint64_t>(-(ns + 1)) + 1 : static_cast<uint64_t>(ns);
  if (u < 1000000000ULL) {
    // Below a second: the largest unit that keeps a whole part.
    auto trimmed = [](uint64_t v, uint64_t unit, const char* name) {
      std::string s = fmt::format("{}.{:0{}}", v / unit, v % unit, unit == 1000000 ? 6 : unit == 1000 ? 3 : 0);
      if (unit == 1) return fmt::format("{}{}", v, name);
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
      return s + name;
    };
    if (u < 1000) return sign + trimmed(u, 1, "ns");
    if (u < 1000000) return sign + trimmed(u, 1000, "µs");
    return sign + trimmed(u, 1000000, "ms");
  }
  uint64_t secs = u / 1000000000ULL;
  uint64_t frac = u % 1000000000ULL;
  std::string s = fmt::format("{}", secs % 60);
  if (frac != 0) {
    std::string f = fmt::format("{:09}", frac);
    while (f.back() == '0') f.pop_back();
    s += "." + f;
  }
  s += "s";
  uint64_t mins = secs / 60;
  if (mins == 0) return sign + s;
  s = fmt::format("{}m", mins % 60) + s;
  uint64_t hours = mins / 60;
  if (hours == 0) return sign + s;
  return sign + fmt::format("{}h", hours) + s;
}

std::string formatRoundedSeconds(std::chrono::nanoseconds d) {
  // Half a second rounds away from zero (std::chrono::round would round
  // it to even).
  using std::chrono::seconds;
  const auto half = std::chrono::nanoseconds(500000000);
  return formatDuration(d < d.zero() ? -std::chrono::floor<seconds>(-d + half) : std::chrono::floor<seconds>(d + half));
}

std::string formatSecondsTenths(std::chrono::nanoseconds d) {
  return fmt::format("{:.1f} s", std::chrono::duration<double>(d).count());
}

std::string formatSecondsOrMillis(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

}  // namespace dz
