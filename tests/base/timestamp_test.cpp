#include "base/timestamp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "base/error.hpp"

namespace dz::config {
namespace {

using namespace std::chrono;

TEST(Timestamp, ZeroTimeIsYearOneUTC) {
  Timestamp zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Format(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Timestamp::Parse("0001-01-01T00:00:00Z"), zero);
  EXPECT_FALSE(Timestamp::Parse("0001-01-01T00:00:00.000000001Z").IsZero());
}

TEST(Timestamp, FormatsWhatItParses) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"2024-03-05T10:20:30.123456789+02:00", "2024-03-05T10:20:30.123456789+02:00"},
      {"2024-03-05T10:20:30.120Z", "2024-03-05T10:20:30.12Z"},         // no trailing zeros
      {"2024-03-05T10:20:30.000Z", "2024-03-05T10:20:30Z"},            // no empty fraction
      {"2024-03-05T10:20:30+00:00", "2024-03-05T10:20:30Z"},           // zero offset is Z
      {"2024-03-05t10:20:30z", "2024-03-05T10:20:30Z"},                // lower case allowed
      {"2024-03-05T23:59:59.5-09:30", "2024-03-05T23:59:59.5-09:30"},  // crosses UTC midnight
      {"2024-02-29T00:00:00.1234567891234Z", "2024-02-29T00:00:00.123456789Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},  // before the epoch
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Timestamp::Parse(c.in).Format(), c.out);
  }
}

TEST(Timestamp, OffsetsDenoteTheSameInstant) {
  auto a = Timestamp::Parse("2024-03-05T10:20:30+02:00");
  auto b = Timestamp::Parse("2024-03-05T08:20:30Z");
  EXPECT_EQ(a.UnixSeconds(), b.UnixSeconds());
  EXPECT_EQ(a.UnixSeconds(), 1709626830);
  EXPECT_NE(a, b);  // different offsets are kept apart
}

TEST(Timestamp, RejectsAnythingButRFC3339) {
  for (const char* bad :
       {"", "yesterday", "2024-03-05", "2024-03-05 10:20:30Z", "2024-03-05T10:20:30", "2024-13-01T00:00:00Z",
        "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T10:60:00Z", "2024-03-05T10:20:60Z",
        "2024-03-05T10:20:30.Z", "2024-03-05T10:20:30+2:00", "2024-03-05T10:20:30+24:00", "2024-03-05T10:20:30Zjunk",
        "24-03-05T10:20:30Z", "2024-3-05T10:20:30Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Timestamp::Parse(bad), Error);
  }
}

// Sets TZ for the scope of a test and restores it afterwards.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTZ() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(Timestamp, NowCarriesTheLocalOffset) {
  {
    ScopedTZ tz("XYZ-05:30");  // POSIX form: 5h30 east of UTC
    EXPECT_EQ(Timestamp::Now().Offset(), hours(5) + minutes(30));
    const std::string text = Timestamp::Now().Format();
    EXPECT_EQ(text.substr(text.size() - 6), "+05:30") << text;
  }
  {
    ScopedTZ tz("UTC0");
    const std::string text = Timestamp::Now().Format();
    EXPECT_EQ(text.back(), 'Z') << text;
  }
}

TEST(Timestamp, YoungerThanComparesWholeAndFractionalSeconds) {
  const auto now = Timestamp::Parse("2024-03-05T12:00:00.5Z");
  struct Case {
    const char* at;
    bool young;
  } cases[] = {
      {"2024-03-05T11:00:00.6Z", true},        // 59m59.9s ago
      {"2024-03-05T11:00:00.5Z", false},       // exactly an hour
      {"2024-03-05T12:00:00.5+01:00", false},  // an hour ago, written in another zone
      {"2024-03-05T13:00:00Z", true},          // in the future
      {"0001-01-01T00:00:00Z", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(Timestamp::Parse(c.at).YoungerThan(hours(1), now), c.young);
  }
}

}  // namespace
}  // namespace dz::config
