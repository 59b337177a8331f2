#pragma once
// Durations in messages: hours, minutes and seconds with unit letters and
// no zero leading units ("5s", "1m4s", "3m0s", "1h0m0s"); a fraction of a
// second is shown as such ("1.5s", "250ms").
#include <chrono>
#include <string>

namespace dz::commands {

std::string formatDuration(std::chrono::nanoseconds d);

// Rounded to whole seconds (half away from zero) first.
std::string formatSeconds(std::chrono::nanoseconds d);

}  // namespace dz::commands
