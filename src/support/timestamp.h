// Date-times as git prints them, with the UTC offset they were recorded with.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

// Seconds since 1970-01-01T00:00:00Z: wide enough for any date git can
// print (its years have up to 12 digits, its offsets up to 10).
using UtcSeconds = __int128;

// A date-time's text and its instant. Comparison looks at the instant only,
// so 14:00+01:00 equals 13:00+00:00.
struct Timestamp {
  std::string text;  // as written, but "Z" and "-00:00" as "+00:00" and a fraction as six digits
  // Aligned to 8 bytes rather than 16: a long analysis keeps two timestamps
  // per author, and the record shrinks by a tenth.
  UtcSeconds utc_seconds [[gnu::packed, gnu::aligned(8)]] = 0;
  std::int32_t microsecond = 0;  // 0..999999

  friend bool operator==(const Timestamp& a, const Timestamp& b) {
    return a.utc_seconds == b.utc_seconds && a.microsecond == b.microsecond;
  }
  friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
    if (a.utc_seconds != b.utc_seconds) {
      return a.utc_seconds < b.utc_seconds ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    return a.microsecond <=> b.microsecond;
  }
};

// Parses "Y-MM-DDTHH:MM:SS[.fraction](+H:MM|-H:MM|Z)": a year of four or more
// digits (at least 1), a valid calendar date and time of day, and an offset
// of one or more hour digits and two minute digits of any value, as git
// prints for the odd zones of imported histories ("+24:00", "+518:00").
// Returns nothing for any other text, and for a year or an offset's hours of
// more than 30 significant digits.
std::optional<Timestamp> parse_iso8601(std::string_view text);

// The timestamp's text.
const std::string& format_iso8601(const Timestamp& ts);

// The date part of the timestamp's text, "YYYY-MM-DD" in its own offset.
std::string format_local_date(const Timestamp& ts);

// A moment in the machine's own time zone: "YYYY-MM-DD HH:MM:SS +HH:MM".
std::string format_local_time(std::chrono::system_clock::time_point at);

}  // namespace kv
