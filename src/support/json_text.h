// JSON text in the exact forms the settings files use, and JSON parsing with
// one-line error descriptions.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

using Json = nlohmann::ordered_json;

// `text` (UTF-8) as an ASCII-only JSON string literal: quotes, backslashes
// and control characters escaped, everything outside printable ASCII as
// lower-case \uXXXX (beyond the BMP as a surrogate pair).
std::string json_string_ascii(std::string_view text);
void append_json_string_ascii(std::string& out, std::string_view text);

// A JSON document that does not parse, with where and what was expected.
class JsonSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses one JSON document. A leading byte-order mark is refused. The error
// text gives line and column and never quotes the document's content.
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
