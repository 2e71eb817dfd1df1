// Checking that a text is one well-formed JSON document, without building it.
#pragma once

#include <string_view>

namespace kv {

// Throws JsonSyntaxError (line and column, what was expected) unless `text`
// is exactly one JSON value with optional white space around it, in strict
// UTF-8, without a byte-order mark. Unicode escapes must pair surrogates.
// Nesting depth is limited only by memory: the check keeps one byte per level.
void validate_json_text(std::string_view text);

}  // namespace kv
