/*
 * Tests the UTF-8 helpers of text_decode.h. Lossy decoding must keep well-formed text byte for
 * byte and put one replacement character for each maximal ill-formed subpart, and validity must
 * agree with whether lossy decoding changed anything. Best-effort decoding must choose between
 * UTF-8 and UTF-16 as the named cases expect.
 */
#include "support/text_decode.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

struct LossyCase {
  std::string bytes;
  std::string expected;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextDecode, ReplacesEachMaximalIllFormedSubpart) {
  // A byte that can never start or continue a sequence gets its own replacement each, while a
  // well-begun but cut-off sequence gets a single one: "\xE2\x82" yields one R, and "\xF0\x9F\x98"
  // followed by a complete sequence yields R and then that sequence unchanged.
  const LossyCase cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"Jos\xE9 Perez", "Jos" + R + " Perez"},  // Latin-1 byte
      {"\x80\x80", R + R},                      // stray continuations, one each
      {"\xC0\xAF", R + R},                      // overlong lead is never valid
      {"\xE0\x80\xAF", R + R + R},              // E0 needs A0..BF second
      {"\xED\xA0\x80", R + R + R},              // encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},      // above U+10FFFF
      {"\xE2\x82", R},                          // truncated: one for the subpart
      {"\xE2\x82x", R + "x"},
      {"\xF0\x9F\x98", R},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"\xFF\xFE", R + R},
      {"a\xF5z", "a" + R + "z"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected) << c.bytes;
    // Tying validity to "lossy output equals input" checks both functions on every case, so the
    // empty input and the plain cases must also count as valid.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected) << c.bytes;
  }
}

TEST(TextDecode, LongAsciiRunsAroundBadBytes) {
  const std::string ascii(100, 'a');
  // A single stray byte between two 100-byte ASCII runs must become exactly one replacement, with
  // both runs copied unchanged.
  EXPECT_EQ(decode_utf8_lossy(ascii + "\x80" + ascii), ascii + R + ascii);
  EXPECT_TRUE(is_valid_utf8(ascii + "\xC3\xA9" + ascii));
}

struct BestEffortCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

TEST(TextDecode, BestEffortTakesTheFirstDecodingThatWorks) {
  // Each expected value is the decoded UTF-8. A UTF-16 mark is dropped, but the UTF-8 one is kept.
  // In the unpaired-surrogate case the whole input falls back to lossy UTF-8, mark included: FF
  // and FE give R each, 3D is "=", and the lone D8 gives R.
  const BestEffortCase cases[] = {
      {"utf-8 keeps its byte-order mark", "\xEF\xBB\xBFhi", "\xEF\xBB\xBFhi"},
      {"utf-16le with mark", std::string("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9"},
      {"utf-16be with mark", std::string("\xFE\xFF\0h\0\xE9", 6), "h\xC3\xA9"},
      {"utf-16le ascii without mark: utf-8 would hold NULs", std::string("h\0i\0", 4), "hi"},
      {"utf-16le without mark", std::string("\xE9\0h\0", 4), "\xC3\xA9h"},
      {"utf-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"latin-1 with an even byte count is no utf-16", "caf\xE9", "caf" + R},
      {"windows-1252 with an even byte count", "\x93quoted\x94", R + "quoted" + R},
      {"a NUL in text that is no utf-16", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"latin-1 with an odd byte count", "cafe\xE9s\xE9", "cafe" + R + "s" + R},
      {"unpaired surrogate falls through", std::string("\xFF\xFE\x3D\xD8", 4), R + R + "=" + R},
      {"empty", "", ""},
      {"only a utf-16 mark", "\xFF\xFE", ""},
      {"only a big-endian mark", "\xFE\xFF", ""},
  };
  // Failures are reported by the case's name, since the raw bytes may hold NULs.
  for (const auto& c : cases) EXPECT_EQ(decode_best_effort(c.bytes), c.expected) << c.name;
}

}  // namespace
}  // namespace kv
