/*
 * Tests the timestamp parser and its formatters. Round trips show which spellings are normalised
 * and which are kept as typed, and a list of malformed or impossible texts must all be refused.
 * Ordering follows the instant, not the text, and odd offsets and years give exact second counts,
 * even past 64 bits. The local date must follow the recorded offset.
 */
#include "support/timestamp.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct RoundTrip {
  const char* text;
  const char* rendered;
};

TEST(Timestamp, ParsesAndRendersInTheRecordedOffset) {
  // Normalisation: "Z" and "-00:00" become "+00:00", and a fraction always has six digits, padded
  // (".5") or truncated (nine digits). Everything else is kept as typed, including zones far
  // beyond real ones.
  const RoundTrip cases[] = {
      {"2024-03-05T14:22:01+01:00", "2024-03-05T14:22:01+01:00"},
      {"2024-03-05T14:22:01+00:00", "2024-03-05T14:22:01+00:00"},
      {"2024-03-05T14:22:01Z", "2024-03-05T14:22:01+00:00"},
      {"2024-03-05T14:22:01-02:00", "2024-03-05T14:22:01-02:00"},
      {"2024-03-05T14:22:01-00:00", "2024-03-05T14:22:01+00:00"},
      {"2024-02-29T23:59:59+14:00", "2024-02-29T23:59:59+14:00"},
      {"1969-12-31T23:59:59+00:00", "1969-12-31T23:59:59+00:00"},
      {"0001-01-01T00:00:00+00:00", "0001-01-01T00:00:00+00:00"},
      {"2024-03-05T14:22:01.5+05:30", "2024-03-05T14:22:01.500000+05:30"},
      {"2024-03-05T14:22:01.123456789Z", "2024-03-05T14:22:01.123456+00:00"},
      // Odd zones and years of imported histories, kept as printed.
      {"2024-03-05T14:22:01+24:00", "2024-03-05T14:22:01+24:00"},
      {"2024-03-05T14:22:01+99:59", "2024-03-05T14:22:01+99:59"},
      {"2024-03-05T14:22:01-518:00", "2024-03-05T14:22:01-518:00"},
      {"2024-03-05T14:22:01+0:30", "2024-03-05T14:22:01+0:30"},
      {"2024-03-05T14:22:01+00:75", "2024-03-05T14:22:01+00:75"},
      {"12024-02-29T23:59:59+01:00", "12024-02-29T23:59:59+01:00"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(format_iso8601(*parsed), c.rendered) << c.text;
  }
}

TEST(Timestamp, RefusesWhatIsNoDateTimeWithOffset) {
  // Among these, "0000" is year zero, "202" has too few year digits, and "2100-02-29" is not a
  // leap day. "12023-02-29" fails because 12023 folds to 2023, and the two 31-digit numbers exceed
  // the 30-significant-digit limit.
  for (const char* text : {"",
                           "2024-03-05",
                           "2024-03-05T14:22:01",
                           "2024-03-05 14:22:01+01:00",
                           "2024-13-05T14:22:01Z",
                           "2023-02-29T00:00:00Z",
                           "2024-03-05T24:00:00Z",
                           "2024-03-05T14:60:00Z",
                           "2024-03-05T14:22:60Z",
                           "2024-03-05T14:22:01+0100",
                           "2024-03-05T14:22:01Zx",
                           "2024-03-05T14:22:01.Z",
                           "0000-01-01T00:00:00Z",
                           "2024-03-05T14:22:01+01:00|x",
                           "+2024-03-05T14:22:01Z",
                           "2024-3-05T14:22:01Z",
                           "202-03-05T14:22:01Z",
                           "2024-02-30T00:00:00+24:00",
                           "2100-02-29T00:00:00+00:00",
                           "12023-02-29T00:00:00+01:00",
                           "2024-03-05T14:22:01+:00",
                           "2024-03-05T14:22:01+01:0",
                           "2024-03-05T14:22:01+01:000",
                           "2024-03-05T14:22:01+01",
                           "2024-03-05T14:22:01++01:00",
                           "1234567890123456789012345678901-01-01T00:00:00Z",
                           "2024-03-05T14:22:01+1234567890123456789012345678901:00"}) {
    EXPECT_FALSE(parse_iso8601(text)) << text;
  }
}

TEST(Timestamp, ComparesByInstant) {
  const auto a = parse_iso8601("2024-03-05T14:00:00+01:00");
  const auto b = parse_iso8601("2024-03-05T13:00:00+00:00");
  const auto c = parse_iso8601("2024-03-05T13:00:01+00:00");
  // a and b differ in text but name the same instant, so they are equal, while c is one second
  // later.
  EXPECT_EQ(*a, *b);
  EXPECT_LT(*b, *c);
  // Comparing by instant does not change what is shown: a keeps its own offset.
  EXPECT_EQ(format_iso8601(*a), "2024-03-05T14:00:00+01:00");
}

TEST(Timestamp, OddDatesCompareByTheirInstantWithoutOverflow) {
  struct Instant {
    const char* text;
    long long utc_seconds;
  };
  // Traces: +24:00 on 1970-01-02 gives 86400 - 86400 = 0, -518:00 adds 518 hours, and +00:75
  // subtracts 75 minutes. For 2400-02-29T12:00Z, one cycle plus 2000-02-29 (day 11016) gives
  // 157113 days, times 86400 plus 43200 = 13574606400.
  const Instant cases[] = {
      {"1970-01-01T00:00:00+00:00", 0},
      {"1970-01-02T00:00:00+24:00", 0},
      {"1970-01-01T00:00:00-518:00", 518LL * 3600},
      {"1970-01-01T00:00:00+00:75", -75LL * 60},
      {"2000-03-01T00:00:00Z", 951868800},
      {"2400-02-29T12:00:00Z", 13574606400LL},
      {"12024-03-05T00:00:00Z", 317279116800LL},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed) << c.text;
    // These values fit in 64 bits, so the cast keeps them exact.
    EXPECT_EQ(static_cast<long long>(parsed->utc_seconds), c.utc_seconds) << c.text;
  }
  // Far beyond 64 bits, still ordered.
  const auto huge = parse_iso8601("999999999999999999999999999999-12-31T23:59:59-999999999999999999999999999999:59");
  // With a negative offset, UTC is the local time plus the offset's hours and minutes, so ":59"
  // lies 60 seconds after ":58". Thirty nines is the largest year and offset-hour value accepted.
  const auto earlier = parse_iso8601("999999999999999999999999999999-12-31T23:59:59-999999999999999999999999999999:58");
  ASSERT_TRUE(huge && earlier);
  EXPECT_LT(*earlier, *huge);
  EXPECT_GT(*huge, *parse_iso8601("2024-01-01T00:00:00Z"));
}

TEST(Timestamp, LocalDateStaysInTheRecordedOffset) {
  // 23:30-05:00 is already the next day in UTC, but the date shown stays the recorded one.
  EXPECT_EQ(format_local_date(*parse_iso8601("2024-03-05T23:30:00-05:00")), "2024-03-05");
  // 00:30+09:00 is still the previous day in UTC, and again the recorded date is kept.
  EXPECT_EQ(format_local_date(*parse_iso8601("2024-03-05T00:30:00+09:00")), "2024-03-05");
  EXPECT_EQ(format_local_date(*parse_iso8601("1960-01-01T00:00:00+00:00")), "1960-01-01");
  EXPECT_EQ(format_local_date(*parse_iso8601("12024-03-05T23:30:00+518:00")), "12024-03-05");
}

}  // namespace
}  // namespace kv
