// Checking that a text is one well-formed JSON document, without building it.
#pragma once

#include <string_view>

namespace kv {

// Throws JsonSyntaxError (line and column, what was expected) unless `text`
// is exactly one JSON value with optional white space around it, in strict
// UTF-8, without a byte-order mark, nested at most kMaxJsonDepth deep.
// A \u escape may name a lone surrogate: the grammar allows it, and the text
// is passed on as written.
//
// Written by hand rather than with the JSON library's accept(): it checks a
// graph.json of a hundred megabytes about six times faster, builds nothing,
// and the library refuses lone surrogates, which this text may hold.
void validate_json_text(std::string_view text);

}  // namespace kv
