// Date-times with the UTC offset they were recorded with.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// An instant plus the UTC offset it was written with. Comparison looks at the
// instant only, so 14:00+01:00 equals 13:00+00:00.
struct Timestamp {
  std::int64_t utc_seconds = 0;     // seconds since 1970-01-01T00:00:00Z
  std::int32_t microsecond = 0;     // 0..999999
  std::int32_t offset_minutes = 0;  // east of UTC is positive

  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.utc_seconds == b.utc_seconds && a.microsecond == b.microsecond;
  }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    if (auto c = a.utc_seconds <=> b.utc_seconds; c != 0) return c;
    return a.microsecond <=> b.microsecond;
  }
};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](+HH:MM|-HH:MM|Z)". Returns nothing
// for any other text or for a value outside the calendar.
std::optional<Timestamp> parse_iso8601(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS+HH:MM" in the recorded offset; zero offset is "+00:00",
// and ".ffffff" follows the seconds only when there is a fraction.
std::string format_iso8601(const Timestamp& ts);

// "YYYY-MM-DD" of the timestamp in its own offset.
std::string format_local_date(const Timestamp& ts);

}  // namespace kv
