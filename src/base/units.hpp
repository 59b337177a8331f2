#pragma once
// Sizes and durations as messages show them.
#include <chrono>
#include <cstdint>
#include <string>

namespace dz {

// Binary units with one decimal: "1023 B", "1.5 KiB", "1024.0 KiB", ...
// up to PiB.
std::string formatByteCount(int64_t n);

// Hours, minutes and seconds with unit letters and no zero leading units
// ("5s", "1m4s", "3m0s", "1h0m0s"); a fraction of a second is shown as
// such ("1.5s", "250ms").
std::string formatDuration(std::chrono::nanoseconds d);

// formatDuration of the duration rounded to whole seconds (half away from
// zero) first: "3s", "1m2s".
std::string formatRoundedSeconds(std::chrono::nanoseconds d);

// Seconds with one decimal and a space before the unit: "1.4 s", "83.0 s".
std::string formatSecondsTenths(std::chrono::nanoseconds d);

// A configured limit as it was set: whole seconds as "15s", anything else
// in milliseconds ("1500ms").
std::string formatSecondsOrMillis(std::chrono::milliseconds d);

}  // namespace dz
