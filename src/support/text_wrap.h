// Breaking prose into lines that fit a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// `text` (words separated by blanks) broken at blanks into lines of at most
// `width` characters: the first line starts with `first_indent` spaces, the
// others with `rest_indent`. A word too long for any line stands alone on
// its own line, whole. Widths count characters, not bytes.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width, std::size_t first_indent,
                                   std::size_t rest_indent);

// The number of characters (code points) of UTF-8 text.
std::size_t char_count(std::string_view text);

}  // namespace kv
