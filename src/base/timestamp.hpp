#pragma once
// A moment together with the zone offset it was taken in, written as
// RFC 3339 text with fractional seconds. Seconds are kept apart from the
// nanoseconds so the zero time (year 1) fits.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace dz {

class Timestamp {
 public:
  // The zero time: 0001-01-01T00:00:00Z.
  Timestamp() = default;

  // The current moment in the local zone offset.
  static Timestamp Now();
  // `t` shown with the given offset east of UTC.
  static Timestamp FromSysTime(std::chrono::sys_time<std::chrono::nanoseconds> t,
                               std::chrono::seconds offset = std::chrono::seconds(0));
  // Any RFC 3339 date-time; throws dz::Error on anything else.
  static Timestamp Parse(std::string_view text);

  // "2006-01-02T15:04:05.5+02:00": fraction without trailing zeros (none
  // when whole), "Z" for a zero offset.
  std::string Format() const;

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  // Seconds since the Unix epoch and the nanoseconds within that second.
  std::int64_t UnixSeconds() const { return seconds_.time_since_epoch().count(); }
  std::int32_t Nanos() const { return nanos_; }
  std::chrono::seconds Offset() const { return std::chrono::seconds(offset_); }

  // True when less than `age` has passed from this moment to `now` (also
  // when this moment lies after `now`).
  bool YoungerThan(std::chrono::seconds age, const Timestamp& now) const;

  // Same moment and same offset.
  bool operator==(const Timestamp&) const = default;

 private:
  static constexpr std::chrono::sys_seconds kZeroSeconds{std::chrono::seconds(-62135596800)};
  std::chrono::sys_seconds seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

}  // namespace dz
