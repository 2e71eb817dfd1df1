/*
 * Tells whether a code point belongs to a fixed white-space set, and whether UTF-8 text consists
 * only of such code points. Text is walked one code point at a time, with ASCII handled directly
 * and longer sequences decoded only after they pass validation.
 */
#include "support/white_space.h"

#include "support/text_decode.h"

namespace kv {

bool is_white_space(char32_t code_point) {
  switch (code_point) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x1F:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // The one range in the set: U+2000 through U+200A.
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

bool is_white_space_only(std::string_view utf8) {
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {
      if (!is_white_space(c)) return false;
      ++pos;
      continue;
    }
    // Only well-formed sequences can be white space; anything else decodes to U+FFFD.
    const std::string_view rest = utf8.substr(pos, 4);
    // The length comes from the lead byte alone. A continuation byte or an invalid lead gets 2
    // here and then fails validation.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (length > rest.size() || !is_valid_utf8(rest.substr(0, length))) return false;
    std::size_t at = 0;
    // at is an offset into rest, not into utf8. The sequence was checked well-formed above, so
    // exactly length bytes are decoded.
    if (!is_white_space(next_code_point(rest, at))) return false;
    pos += length;
  }
  return true;
}

}  // namespace kv
