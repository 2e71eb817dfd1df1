#include "support/json_text.h"

#include "support/files.h"
#include "support/text_decode.h"

namespace kv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  out.push_back(kHex[(unit >> 12) & 0xF]);
  out.push_back(kHex[(unit >> 8) & 0xF]);
  out.push_back(kHex[(unit >> 4) & 0xF]);
  out.push_back(kHex[unit & 0xF]);
}

// nlohmann's messages look like "[json.exception.parse_error.101] parse error
// at line 1, column 5: syntax error ... - invalid literal; last read: '...';
// expected ...". The prefix is noise and the last-read token may quote a
// secret, so both go.
std::string describe_parse_error(const nlohmann::json::parse_error& e) {
  std::string message = e.what();
  if (const auto close = message.find("] "); message.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
    message.erase(0, close + 2);
  }
  if (const auto last_read = message.find("; last read: '"); last_read != std::string::npos) {
    const auto expected = message.rfind("'; expected ");
    if (expected != std::string::npos && expected > last_read) {
      message.erase(last_read, expected + 1 - last_read);
    } else {
      message.erase(last_read);
    }
  }
  return message;
}

}  // namespace

void append_json_string_ascii(std::string& out, std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string() : decode_utf8_lossy(text);
  const std::string_view s = valid.empty() ? text : std::string_view(valid);
  out.push_back('"');
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      const char32_t cp = next_code_point(s, pos);
      if (cp >= 0x10000) {
        const char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + (v >> 10));
        append_u_escape(out, 0xDC00 + (v & 0x3FF));
      } else {
        append_u_escape(out, cp);
      }
      continue;
    }
    ++pos;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          append_u_escape(out, c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string json_string_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string_ascii(out, text);
  return out;
}

Json parse_json_document(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonSyntaxError("line 1, column 1: unexpected byte-order mark");
  }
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
