#include "support/json_text.h"

#include <gtest/gtest.h>

#include "support/json_validate.h"

namespace kv {
namespace {

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// Parsing and the hand-written check refuse the same documents for their
// depth and their NUL bytes, at the same position.
TEST(JsonDocument, IsTheWholeOfItsBytesAndNestsNoDeeperThanTheLimit) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), nullptr},
      {"{\"a\": " + nested(kMaxJsonDepth - 2, "{}") + "}", nullptr},
      {"[\"" + std::string(1000, '[') + "\\\"[\"]", nullptr},  // brackets in a string are text
      {nested(kMaxJsonDepth + 1), "line 1, column 513: nested deeper than 512 levels"},
      {"{\"a\": " + nested(kMaxJsonDepth - 1, "{}") + "}", "line 1, column 518: nested deeper than 512 levels"},
      {"[\n" + nested(100000), "line 2, column 512: nested deeper than 512 levels"},
      {std::string("{\"mode\": \"byok\"}") + '\0' + "garbage", "line 1, column 17: unexpected NUL byte"},
      {std::string("{}\0", 3), "line 1, column 3: unexpected NUL byte"},
      {std::string("[1,\n\0 2]", 8), "line 2, column 1: unexpected NUL byte"},
  };
  for (const auto& c : cases) {
    const std::string shown = c.text.substr(0, 40);
    try {
      parse_json_document(c.text);
      EXPECT_EQ(c.error, nullptr) << shown;
    } catch (const JsonSyntaxError& e) {
      ASSERT_NE(c.error, nullptr) << shown << ": " << e.what();
      EXPECT_STREQ(e.what(), c.error) << shown;
    }
    try {
      validate_json_text(c.text);
      EXPECT_EQ(c.error, nullptr) << shown;
    } catch (const JsonSyntaxError& e) {
      ASSERT_NE(c.error, nullptr) << shown << ": " << e.what();
      const std::string position(c.error, std::string_view(c.error).find(": ") + 2);
      EXPECT_EQ(std::string(e.what()).rfind(position, 0), 0u) << shown << ": " << e.what();
    }
  }
  // A NUL inside a string is refused too, as any unescaped control character.
  EXPECT_THROW(parse_json_document(std::string("[\"a\0b\"]", 7)), JsonSyntaxError);
}

}  // namespace
}  // namespace kv
