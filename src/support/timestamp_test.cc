#include "support/timestamp.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct RoundTrip {
  const char* text;
  const char* rendered;
};

TEST(Timestamp, ParsesAndRendersInTheRecordedOffset) {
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
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(format_iso8601(*parsed), c.rendered) << c.text;
  }
}

TEST(Timestamp, RefusesWhatIsNoDateTimeWithOffset) {
  for (const char* text :
       {"", "2024-03-05", "2024-03-05T14:22:01", "2024-03-05 14:22:01+01:00", "2024-13-05T14:22:01Z",
        "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z", "2024-03-05T14:60:00Z", "2024-03-05T14:22:60Z",
        "2024-03-05T14:22:01+0100", "2024-03-05T14:22:01+24:00", "2024-03-05T14:22:01Zx", "2024-03-05T14:22:01.Z",
        "0000-01-01T00:00:00Z", "2024-03-05T14:22:01+01:00|x", "+2024-03-05T14:22:01Z", "2024-3-05T14:22:01Z"}) {
    EXPECT_FALSE(parse_iso8601(text)) << text;
  }
}

TEST(Timestamp, ComparesByInstant) {
  const auto a = parse_iso8601("2024-03-05T14:00:00+01:00");
  const auto b = parse_iso8601("2024-03-05T13:00:00+00:00");
  const auto c = parse_iso8601("2024-03-05T13:00:01+00:00");
  EXPECT_EQ(*a, *b);
  EXPECT_LT(*b, *c);
  EXPECT_EQ(format_iso8601(*a), "2024-03-05T14:00:00+01:00");
}

TEST(Timestamp, LocalDateStaysInTheRecordedOffset) {
  EXPECT_EQ(format_local_date(*parse_iso8601("2024-03-05T23:30:00-05:00")), "2024-03-05");
  EXPECT_EQ(format_local_date(*parse_iso8601("2024-03-05T00:30:00+09:00")), "2024-03-05");
  EXPECT_EQ(format_local_date(*parse_iso8601("1960-01-01T00:00:00+00:00")), "1960-01-01");
}

}  // namespace
}  // namespace kv
