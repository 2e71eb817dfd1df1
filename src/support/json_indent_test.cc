#include "support/json_indent.h"

#include <gtest/gtest.h>

#include "support/json_text.h"

namespace kv {
namespace {

TEST(JsonIndent, LaysOutAsTheLibraryDoesAndKeepsEveryTokenAsWritten) {
  const std::string text = R"( {"a" : [1, {}, [ ], {"b":null}], "c\"{,:}": "x\\", "n": true} )";
  EXPECT_EQ(indent_json_text(text), parse_json_document(text).dump(2));
  // Numbers and escapes the library would rewrite (or lose) stay as written.
  EXPECT_EQ(indent_json_text(R"([1.50, 1E5, 123456789012345678901234567890, "\u00e9\ud800"])"),
            "[\n  1.50,\n  1E5,\n  123456789012345678901234567890,\n  \"\\u00e9\\ud800\"\n]");
  EXPECT_EQ(indent_json_text(" \"text\" "), "\"text\"");
  EXPECT_EQ(indent_json_text("{}"), "{}");
}

}  // namespace
}  // namespace kv
