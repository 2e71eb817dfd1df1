// JSON text in the exact forms the settings files and request bodies use, and
// JSON parsing with one-line error descriptions.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects accepted in any JSON document
// read. No real answer or file comes near it; the library copies, compares
// and prints values by recursion, one stack frame per level.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The ASCII-only form of the settings files: quotes, backslashes and control
// characters escaped, everything outside printable ASCII as lower-case \uXXXX
// (beyond the BMP as a surrogate pair), ill-formed UTF-8 as \ufffd.
std::string dump_json_ascii(const Json& value, int indent = -1);

// JSON text of `value` as the platform receives it, on one line: UTF-8,
// invalid UTF-8 replaced rather than refused.
std::string dump_json_body(const Json& value);

// `text` (UTF-8) as an ASCII-only JSON string literal, as dump_json_ascii writes it.
std::string json_string_ascii(std::string_view text);

// A JSON document that does not parse, with where and what was expected.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws JsonSyntaxError "line L, column C: `what`" for byte `at` of `text`
// (columns count characters, not bytes).
[[noreturn]] void throw_json_syntax_error(std::string_view text, std::size_t at, const std::string& what);

// Parses one JSON document: the whole of `text`, so a NUL byte anywhere is
// refused (the library would stop reading at one). A leading byte-order mark
// and nesting deeper than kMaxJsonDepth are refused too. The error text gives
// line and column and never quotes the document's content.
Json parse_json_document(std::string_view text);

// A settings or data file that cannot be read or does not hold what it should.
// The message names the file.
class FileFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and parses a JSON file; nothing when the file does not exist.
std::optional<Json> read_json_file(const std::filesystem::path& path);

// Same, but the top level must be an object.
std::optional<Json> read_json_object_file(const std::filesystem::path& path);

// "a string", "a number", ... for messages about wrong member types.
std::string json_type_phrase(const Json& value);

}  // namespace kv
