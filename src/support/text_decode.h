// Byte-to-text decoding: strict UTF-8, UTF-8 with replacement, strict UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kv {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no encoded
// surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` as well-formed UTF-8, replacing each maximal
// ill-formed subpart by one U+FFFD (the Unicode Standard's recommended practice).
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string decode_utf8_lossy(std::string_view bytes);

// Strict UTF-16 to UTF-8: a leading FF FE selects little-endian and FE FF
// big-endian (the mark is dropped); without one the bytes are little-endian.
// Fails on an odd byte count and on an unpaired surrogate.
std::optional<std::string> decode_utf16_strict(std::string_view bytes);

// The first decoding that works: strict UTF-8 (a byte-order mark stays as
// U+FEFF) when the text holds no NUL character; strict UTF-16 when the bytes
// start with a byte-order mark or hold at least one zero byte; else UTF-8
// with replacement. So text in a single-byte code page (Latin-1, say) never
// passes for UTF-16, and UTF-16 of ASCII letters never for UTF-8.
std::string decode_best_effort(std::string_view bytes);

// Whether `utf8` holds a control character: U+0000-U+001F, U+007F or
// U+0080-U+009F (the last as the UTF-8 bytes C2 80 to C2 9F).
bool holds_control_character(std::string_view utf8);

// Length of the well-formed sequence starting at `pos` (1 to 4), or 0 when
// the bytes there are ill-formed.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Appends the UTF-8 form of one code point.
void append_code_point(std::string& out, char32_t cp);

// Decodes the code point starting at `pos` of well-formed UTF-8 and advances `pos`.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

}  // namespace kv
