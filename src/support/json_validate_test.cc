/*
 * Tests validate_json_text against the JSON library's accept on a list of valid and invalid
 * documents. It also checks what the validator accepts beyond the library, namely lone surrogate
 * escapes and numbers beyond double range. Further tests cover error positions, the nesting limit,
 * and long strings that run through the eight-byte fast path.
 */
#include "support/json_validate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json_text.h"

namespace kv {
namespace {

// Turns the throw into a boolean so that each case can be compared with Json::accept.
bool valid(std::string_view text) {
  try {
    validate_json_text(text);
    return true;
  } catch (const JsonSyntaxError&) {
    return false;
  }
}

TEST(JsonValidate, AgreesWithTheJsonLibrary) {
  const std::string cases[] = {
      "null",
      "true",
      "false",
      "0",
      "-0",
      "1.5e10",
      "-12.25E-3",
      "\"\"",
      "\"a\\\"b\\\\c\\/\\b\\f\\n\\r\\t\"",
      "\"\\u00e9\\ud83d\\ude00\"",
      "\"\xC3\xA9\xF0\x9F\x98\x80\"",
      "[]",
      "{}",
      " [1, [2, {}], {\"a\": []}] ",
      "{\"a\":1,\"a\":2}",
      "[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]",
      "\n\t\r {\"k\" : \"v\" } \n",
      // and what no JSON parser may accept
      "",
      " ",
      "nul",
      "True",
      "01",
      "1.",
      ".5",
      "-",
      "1e",
      "+1",
      "0x10",
      "NaN",
      "Infinity",
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "{\"a\":}",
      "[",
      "]",
      "{",
      "\"abc",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\xFF\"",
      "1 2",
      "[1]]",
      "{}}",
      "\xEF\xBB\xBF{}",
      std::string("\"a\0b\"", 5),
      "'a'",
      "[1,,2]",
  };
  for (const auto& text : cases) {
    // The library's accept is the reference, except for a leading byte-order mark, which run
    // refuses at position 0.
    const bool library = text.substr(0, 3) != "\xEF\xBB\xBF" && Json::accept(text);
    EXPECT_EQ(valid(text), library) << text;
  }
}

TEST(JsonValidate, LoneSurrogateEscapesAreWellFormed) {
  // The JSON grammar allows them; the value is passed on as written.
  EXPECT_TRUE(valid("[\"\\ud800\", \"\\udc00\", \"\\ud800\\u0041\", \"\\ude00\\ud83d\"]"));
  EXPECT_FALSE(valid("\"\\ud8\""));
}

TEST(JsonValidate, NumbersBeyondDoubleRangeAreWellFormed) {
  // The value is passed on as written, so its size is no concern here.
  EXPECT_TRUE(valid("[1e400, -1e400, 123456789012345678901234567890]"));
}

TEST(JsonValidate, ErrorsGiveLineAndColumn) {
  try {
    validate_json_text("{\n  \"a\": [1, 2,\n  ]\n}");
    FAIL();
  } catch (const JsonSyntaxError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("line 3, column 3: "));
  }
  try {
    validate_json_text("[\"\xC3\xA9\", x]");
    FAIL();
  } catch (const JsonSyntaxError& e) {
    // x is the eighth byte but column 7, because é's continuation byte is not counted.
    EXPECT_THAT(e.what(), ::testing::StartsWith("line 1, column 7: "));
  }
}

TEST(JsonValidate, NestingBeyondTheLimitIsRefusedWithoutAStack) {
  const auto nested = [](std::size_t depth, std::string_view inner = "") {
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
  };
  EXPECT_TRUE(valid(nested(kMaxJsonDepth)));
  EXPECT_TRUE(valid(nested(kMaxJsonDepth, "1")));
  EXPECT_TRUE(valid("{\"a\": " + nested(kMaxJsonDepth - 1) + "}"));
  EXPECT_FALSE(valid(nested(kMaxJsonDepth + 1)));
  EXPECT_FALSE(valid("{\"a\": " + nested(kMaxJsonDepth) + "}"));
  // A million brackets still fail at the 513th, column 513, without the rest being walked.
  EXPECT_FALSE(valid(nested(1000000)));
  try {
    validate_json_text(nested(1000000));
    FAIL();
  } catch (const JsonSyntaxError& e) {
    EXPECT_STREQ(e.what(), "line 1, column 513: nested deeper than 512 levels");
  }
}

TEST(JsonValidate, LongStringsWithEverythingInThem) {
  std::string text = "\"";
  for (int i = 0; i < 1000; ++i) text += "plain text \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \\\" \\n \\u0041 ";
  text += "\"";
  EXPECT_TRUE(valid(text));
  // A stray continuation byte in the middle of the string makes the text invalid.
  text.insert(text.size() / 2, "\x80");
  EXPECT_FALSE(valid(text));
}

}  // namespace
}  // namespace kv
