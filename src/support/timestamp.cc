/*
 * Parses git-style date-times into a Timestamp that holds normalised text and a 128-bit count of
 * UTC seconds plus microseconds. The year is read as a digit run of any length, the fixed fields
 * at fixed offsets, and the date is checked through <chrono> after folding the year into one
 * 400-year cycle. Then comes an optional fraction and a mandatory offset, whose hours are also an
 * open-ended digit run. The formatters return the stored text or a slice of it, except
 * format_local_time, which asks the C library for the machine's zone.
 */
#include "support/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kv {
namespace {

// A 30-digit year gives about 3.7e32 days, and times 86400 about 3.2e37 seconds, still below 2^127
// (about 1.7e38). Offset hours of 30 digits times 3600 are smaller still.
constexpr std::size_t kMostSignificantDigits = 30;
// The Gregorian calendar repeats every 400 years, which have 146097 days.
constexpr int kCycleYears = 400;
constexpr UtcSeconds kCycleDays = 146097;

// Reads exactly `width` ASCII digits at `pos`.
bool read_digits(std::string_view s, std::size_t pos, std::size_t width, int& out) {
  // Checks the bounds first, so the indexing below never runs past the end.
  if (pos + width > s.size()) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// Reads one or more digits at `pos` (at most kMostSignificantDigits of them
// after leading zeros); advances `pos` past them.
std::optional<UtcSeconds> read_number(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  UtcSeconds value = 0;
  std::size_t significant = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
    value = value * 10 + (s[pos] - '0');
    // Leading zeros leave value at 0 and are not counted: "0001" counts one significant digit. A
    // 31st significant digit refuses the number.
    if (value != 0 && ++significant > kMostSignificantDigits) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  return value;
}

// Days since 1970-01-01 of a valid proleptic Gregorian date of any year
// from 1 on: the year is brought into <chrono>'s range by whole cycles.
std::optional<UtcSeconds> days_since_epoch(UtcSeconds year, unsigned month, unsigned day) {
  using namespace std::chrono;
  // Because the year is at least 1, year % 400 lies in 0..399 and the chrono year in 2000..2399.
  // For year 12024: cycles = 30 - 5 = 25, and the date used is 2024. Then 2024-03-05 is day 19787,
  // and 19787 + 25 * 146097 = 3672212.
  const UtcSeconds cycles = year / kCycleYears - 5;  // year 2000 starts cycle 5
  const year_month_day date{std::chrono::year(static_cast<int>(2000 + year % kCycleYears)), std::chrono::month(month),
                            std::chrono::day(day)};
  // Leap rules repeat every 400 years, so checking 2000 + year % 400 rejects the same dates as the
  // real year would: 2100 maps to 2100, and 12023 maps to 2023, so February 29 fails for both.
  if (!date.ok()) return std::nullopt;
  return sys_days(date).time_since_epoch().count() + cycles * kCycleDays;
}

}  // namespace

std::optional<Timestamp> parse_iso8601(std::string_view s) {
  std::size_t pos = 0;
  const auto year = read_number(s, pos);
  // pos < 4 demands at least four year digits, leading zeros included, so "202" fails and "0001"
  // passes. A leading sign fails because no digit is read.
  if (!year || pos < 4 || *year < 1) return std::nullopt;
  const std::string_view rest = s.substr(pos);
  int month, day, hour, minute, second;
  // "-MM-DDTHH:MM:SS" is exactly 15 characters, and the size check keeps every fixed index in
  // range.
  if (rest.size() < 15 || rest[0] != '-' || !read_digits(rest, 1, 2, month) || rest[3] != '-' ||
      !read_digits(rest, 4, 2, day) || rest[6] != 'T' || !read_digits(rest, 7, 2, hour) || rest[9] != ':' ||
      !read_digits(rest, 10, 2, minute) || rest[12] != ':' || !read_digits(rest, 13, 2, second)) {
    return std::nullopt;
  }
  // Seconds stop at 59, so a leap second is refused. Day and month ranges are left to date.ok().
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const auto days = days_since_epoch(*year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  if (!days) return std::nullopt;
  pos += 15;
  Timestamp ts;
  // The text starts as the date-time exactly as written up to the seconds. Only the fraction and
  // the offset are rewritten.
  ts.text = s.substr(0, pos);
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the sixth are consumed but dropped (truncated, not rounded), and fewer digits
      // are scaled up below: ".5" gives 5, then 500000.
      if (digits < 6) ts.microsecond = ts.microsecond * 10 + (s[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    for (std::size_t i = digits; i < 6; ++i) ts.microsecond *= 10;
    // A zero fraction such as ".000" disappears from the text, though it was accepted.
    if (ts.microsecond != 0) {
      char fraction[16];
      std::snprintf(fraction, sizeof fraction, ".%06d", ts.microsecond);
      ts.text += fraction;
    }
  }
  UtcSeconds offset_seconds = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
    ts.text += "+00:00";
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const std::size_t sign_at = pos++;
    const auto hours = read_number(s, pos);
    int minutes;
    // Any number of hour digits is allowed, but exactly two minute digits with no range check, so
    // "+00:75" passes. A third minute digit is left over and fails the final end check.
    if (!hours || pos >= s.size() || s[pos] != ':' || !read_digits(s, pos + 1, 2, minutes)) return std::nullopt;
    pos += 3;
    offset_seconds = (*hours * 3600 + minutes * 60) * (s[sign_at] == '-' ? -1 : 1);
    const std::string_view offset = s.substr(sign_at, pos - sign_at);
    // The text "-00:00" is shown as "+00:00", as "Z" is. Other offsets keep their typed form, such
    // as "+0:30".
    ts.text += offset == "-00:00" ? "+00:00" : offset;
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // Subtracting the offset turns local time into UTC: 1970-01-02T00:00:00+24:00 gives 86400 -
  // 86400 = 0.
  ts.utc_seconds = *days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return ts;
}

const std::string& format_iso8601(const Timestamp& ts) { return ts.text; }

// The date is cut from the stored text before the first 'T', so it is the recorded offset's date,
// not a UTC date.
std::string format_local_date(const Timestamp& ts) { return ts.text.substr(0, ts.text.find('T')); }

std::string format_local_time(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  // "+0200" as git writes offsets: "+02:00".
  const std::string_view shown(text, length);
  // strftime returns 0 when the buffer is too small. Text too short to hold an offset is returned
  // as it is, rather than having a colon inserted.
  if (shown.size() < 4) return std::string(shown);
  // Splices a colon before the last two characters: "... +0200" becomes "... +02:00".
  return std::string(shown.substr(0, shown.size() - 2)) + ":" + std::string(shown.substr(shown.size() - 2));
}

}  // namespace kv
