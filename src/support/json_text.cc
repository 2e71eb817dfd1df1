/*
 * Wraps the nlohmann JSON library in the project's output forms and error policy.
 * parse_json_document first refuses a byte-order mark, then runs check_nul_and_depth over the raw
 * bytes, and only then hands the text to the library. It turns the library's exceptions into
 * JsonSyntaxError, with the library's prefix and quoted token removed. read_json_file and
 * read_json_object_file add file reading on top and turn each failure into FileFormatError naming
 * the path. throw_json_syntax_error is shared with the hand-written validator, so both report
 * positions the same way.
 */
#include "support/json_text.h"

#include "support/files.h"

namespace kv {
namespace {

// nlohmann's messages look like "[json.exception.parse_error.101] parse error
// at line 1, column 5: syntax error ... - invalid literal; last read: '...';
// expected ...". The prefix is noise and the last-read token may quote a
// secret, so both go.
std::string describe_parse_error(const nlohmann::json::parse_error& e) {
  std::string message = e.what();
  // The prefix is dropped only when the message starts with "[json.exception"; the erase covers
  // the closing bracket and the space after it.
  if (const auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
    message.erase(0, close + 2);
  }
  if (const auto last_read = message.find("; last read: '"); last_read != std::string::npos) {
    const auto expected = message.rfind("'; expected ");
    if (expected != std::string::npos && expected > last_read) {
      // Erases from "; last read: '" through the quote before "; expected", keeping the
      // expectation. Without that tail, everything from the marker on goes.
      message.erase(last_read, expected + 1 - last_read);
    } else {
      message.erase(last_read);
    }
  }
  return message;
}

// What the library would take wrongly or could not survive: it ends the
// document at a NUL byte ("{}\0garbage" would pass), and nesting beyond
// kMaxJsonDepth. A NUL inside a string the library refuses by itself.
void check_nul_and_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skipping the escaped byte keeps an escaped quote from ending the string, so brackets
        // inside strings are never counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonDepth) {
          throw_json_syntax_error(text, i, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        break;
      case ']':
      case '}':
        // The guard keeps depth from wrapping below zero on a stray closer, which the library then
        // refuses itself.
        if (depth > 0) --depth;
        break;
      case '\0':
        throw_json_syntax_error(text, i, "unexpected NUL byte");
      default:
        break;
    }
  }
}

}  // namespace

std::string dump_json_ascii(const Json& value, int indent) {
  // The replace handler turns ill-formed UTF-8 into U+FFFD instead of throwing, and ensure_ascii
  // set to true escapes everything outside ASCII.
  return value.dump(indent, ' ', true, Json::error_handler_t::replace);
}

std::string json_string_ascii(std::string_view text) { return dump_json_ascii(Json(std::string(text))); }

std::string dump_json_body(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void throw_json_syntax_error(std::string_view text, std::size_t at, const std::string& what) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  throw JsonSyntaxError("line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what);
}

Json parse_json_document(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonSyntaxError("line 1, column 1: unexpected byte-order mark");
  }
  // Runs before the library, so a document nested far too deep is refused before the library
  // recurses into it.
  check_nul_and_depth(text);
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::parse_error& e) {
    throw JsonSyntaxError(describe_parse_error(e));
  } catch (const nlohmann::json::out_of_range&) {
    // A number beyond the range of a double, such as 1e400.
    throw JsonSyntaxError("number out of range");
  }
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::optional<std::string> content;
  try {
    content = read_file_if_exists(path);
  } catch (const FileError& e) {
    throw FileFormatError(e.what());
  }
  if (!content) return std::nullopt;
  try {
    return parse_json_document(*content);
  } catch (const JsonSyntaxError& e) {
    throw FileFormatError(path.string() + " is not valid JSON: " + e.what());
  }
}

std::optional<Json> read_json_object_file(const std::filesystem::path& path) {
  auto value = read_json_file(path);
  if (value && !value->is_object()) {
    throw FileFormatError(path.string() + " should hold a JSON object, but holds " + json_type_phrase(*value));
  }
  return value;
}

std::string json_type_phrase(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "an unexpected value";
  }
}

}  // namespace kv
