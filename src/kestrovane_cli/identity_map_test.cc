/*
 * Tests the identity map's text form, its round trip through save and load, and the faults
 * parse_identity_map reports. The format test fixes the sort order and the escaping. The
 * round-trip test shows that loading keeps file order, not sort order. The refusal cases check
 * that each message names the source and says what is wrong.
 */
#include "kestrovane_cli/identity_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json_text.h"
#include "testing/harness.h"

namespace kv {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

TEST(IdentityMapFile, SortedByCodePointWithAsciiEscapes) {
  IdentityMap mapping;
  mapping.set("zed@x.org", "zed");
  mapping.set("\xC3\xA9mile@x.org", "emile");
  mapping.set("Ann@x.org", "ann\"q\\");
  mapping.set("\xF0\x9F\x98\x80@x.org", "smile");
  mapping.set("ann@x.org", "ann");
  EXPECT_EQ(format_identity_map(mapping),
            "{\n"
            "  \"Ann@x.org\": \"ann\\\"q\\\\\",\n"
            "  \"ann@x.org\": \"ann\",\n"
            "  \"zed@x.org\": \"zed\",\n"
            "  \"\\u00e9mile@x.org\": \"emile\",\n"
            "  \"\\ud83d\\ude00@x.org\": \"smile\"\n"
            "}");
  // An empty map is the bare "{}", with no line breaks.
  EXPECT_EQ(format_identity_map({}), "{}");
}

TEST(IdentityMapFile, ReadsBackWhatItWroteInFileOrder) {
  test::TempDir home;
  const auto path = home / ".kestrovane/identity_map.json";
  // A missing file loads as empty and no directory is created.
  EXPECT_TRUE(load_identity_map(path).empty());
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
  IdentityMap mapping;
  mapping.set("b@x.org", "bee");
  mapping.set("\xC3\xA9@x.org", "\xC3\xA9t\xC3\xA9");
  mapping.set("a@x.org", "ay");
  save_identity_map(path, mapping);
  const IdentityMap loaded = load_identity_map(path);
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_EQ(loaded.entries()[0].first, "a@x.org");
  EXPECT_EQ(*loaded.find("\xC3\xA9@x.org"), "\xC3\xA9t\xC3\xA9");
  // An unsorted, hand-written file loads in its own order; sorting happens only on save.
  test::write_file(path, "{\"z@x.org\": \"z\",\n \"a@x.org\":\"a\"}");
  EXPECT_EQ(load_identity_map(path).entries()[0].first, "z@x.org");
}

TEST(IdentityMapFile, ContentThatIsNoMapOfTextsIsRefused) {
  // Shape errors come from identity_map_from, the rest from the JSON parser: a byte-order mark, a
  // non-UTF-8 byte, a number out of range, bytes after a NUL, and nesting deeper than 512.
  const std::pair<std::string, const char*> cases[] = {
      {"{\"a@x.org\": 1}", "should be a string, but is a number"},
      {"{\"a@x.org\": null}", "should be a string, but is null"},
      {"[\"a@x.org\"]", "should hold a JSON object, but holds an array"},
      {"{\"a@x.org\": \"a\"", "is not valid JSON: "},
      {"\xEF\xBB\xBF{}", "byte-order mark"},
      {"{\"a\xFF\": \"a\"}", "is not valid JSON: "},
      {"{\"a@x.org\": 1e400}", "is not valid JSON: number out of range"},
      {std::string("{\"a@x.org\": \"a\"}") + '\0' + "{\"b@x.org\": 1}",
       "is not valid JSON: line 1, column 17: unexpected NUL"},
      {"{\"a@x.org\": " + std::string(600, '[') + std::string(600, ']') + "}", "nested deeper than 512 levels"},
  };
  for (const auto& [content, phrase] : cases) {
    // Each message must hold both the source name and the expected phrase.
    EXPECT_THAT([&] { parse_identity_map(content, "identity_map.json"); },
                ThrowsMessage<FileFormatError>(AllOf(HasSubstr("identity_map.json"), HasSubstr(phrase))))
        << content;
  }
}

}  // namespace
}  // namespace kv
