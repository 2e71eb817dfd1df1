// Laying out JSON text for people, without parsing it into values.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// `valid_json` (one well-formed JSON document, see validate_json_text) laid
// out as the JSON library's dump with `indent` spaces lays it out: one
// member or element per line, ": " after names, empty containers as {} and
// []. Strings and numbers are copied byte for byte, so the value is exactly
// the one given, however large its numbers. No final line feed.
std::string indent_json_text(std::string_view valid_json, int indent = 2);

}  // namespace kv
