// Unicode white space, as Python's str.isspace() knows it.
#pragma once

#include <string_view>

namespace kv {

bool is_white_space(char32_t code_point);

// True for empty UTF-8 text or text of white space only; an ill-formed
// sequence is never white space.
bool is_white_space_only(std::string_view utf8);

}  // namespace kv
