#include "base/timestamp.hpp"

#include <date/date.h>
#include <fmt/format.h>
#include <time.h>

#include "base/error.hpp"
#include "base/strings.hpp"

namespace dz {

using namespace std::chrono;

static_assert(date::sys_days{date::year{1} / 1 / 1}.time_since_epoch() == seconds(-62135596800));

Timestamp Timestamp::Now() {
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const time_t secs = system_clock::to_time_t(time_point_cast<seconds>(now));
  struct tm local {};
  long offset = 0;
  if (::localtime_r(&secs, &local) != nullptr) offset = local.tm_gmtoff;
  return FromSysTime(now, seconds(offset));
}

Timestamp Timestamp::FromSysTime(sys_time<nanoseconds> t, seconds offset) {
  Timestamp ts;
  ts.seconds_ = floor<seconds>(t);
  ts.nanos_ = static_cast<std::int32_t>((t - ts.seconds_).count());
  ts.offset_ = static_cast<std::int32_t>(offset.count());
  return ts;
}

namespace {

// Reads exactly `n` digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int& out) {
  if (pos + n > text.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

Timestamp Timestamp::Parse(std::string_view text) {
  const auto fail = [&]() -> Timestamp { throw Error("invalid RFC 3339 time " + quote(text)); };
  int y, mo, d, h, mi, s;
  if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
      !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't') || !digits(text, 11, 2, h) || text[13] != ':' ||
      !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, s))
    return fail();
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return fail();

  size_t pos = 19;
  std::int64_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const size_t start = pos;
    std::int64_t scale = 100000000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
      nanos += (text[pos] - '0') * scale;  // digits past the ninth only truncate
      scale /= 10;
    }
    if (pos == start) return fail();
  }

  int offset = 0;
  const std::string_view zone = text.substr(pos);
  if (zone == "Z" || zone == "z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    int oh, om;
    if (!digits(zone, 1, 2, oh) || !digits(zone, 4, 2, om) || oh > 23 || om > 59) return fail();
    offset = (oh * 60 + om) * 60 * (zone[0] == '-' ? -1 : 1);
  } else {
    return fail();
  }

  Timestamp ts;
  ts.seconds_ = sys_seconds{date::sys_days{ymd}} + hours(h) + minutes(mi) + seconds(s) - seconds(offset);
  ts.nanos_ = static_cast<std::int32_t>(nanos);
  ts.offset_ = offset;
  return ts;
}

std::string Timestamp::Format() const {
  const auto local = seconds_ + seconds(offset_);
  const auto day = floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> tod{local - day};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (nanos_ != 0) {
    std::string frac = fmt::format("{:09}", nanos_);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += "." + frac;
  }
  if (offset_ == 0) {
    out += "Z";
  } else {
    const int abs = offset_ < 0 ? -offset_ : offset_;
    out += fmt::format("{}{:02}:{:02}", offset_ < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  }
  return out;
}

bool Timestamp::YoungerThan(seconds age, const Timestamp& now) const {
  // Whole seconds first: the zero time lies too far back for nanoseconds.
  const std::int64_t diff = now.UnixSeconds() - UnixSeconds();
  if (diff > age.count() + 1) return false;
  if (diff < -age.count() - 1) return true;
  const std::int64_t elapsedNs = diff * 1000000000 + (now.nanos_ - nanos_);
  return elapsedNs < age.count() * 1000000000;
}

}  // namespace dz
