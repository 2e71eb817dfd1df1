// The byte-to-text decodings on arbitrary bytes (a README may hold any):
// every result is well-formed UTF-8, valid input comes through unchanged,
// strict UTF-16 gives back its bytes when encoded again, and the
// code-point walk agrees with the validity and control-character checks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/text_decode.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Walks well-formed UTF-8 code point by code point; the walk rebuilds it, and
// tells whether it holds a control character.
void check_walk(std::string_view utf8) {
  std::string rebuilt;
  bool control = false;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const std::size_t length = kv::utf8_sequence_length(utf8, pos);
    require(length >= 1 && length <= 4);
    std::size_t next = pos;
    const char32_t cp = kv::next_code_point(utf8, next);
    require(next == pos + length);
    control = control || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    kv::append_code_point(rebuilt, cp);
    pos = next;
  }
  require(rebuilt == utf8);
  require(kv::holds_control_character(utf8) == control);
}

// The UTF-16 bytes of well-formed UTF-8, in either byte order.
std::string utf16_of(std::string_view utf8, bool little_endian) {
  std::string out;
  const auto unit = [&](char32_t u) {
    const char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  };
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = kv::next_code_point(utf8, pos);
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = kv::is_valid_utf8(bytes);

  const std::string lossy = kv::decode_utf8_lossy(bytes);
  require(kv::is_valid_utf8(lossy));
  require((lossy == bytes) == valid);
  std::string appended = "x";
  kv::append_utf8_lossy(appended, bytes);
  require(appended == "x" + lossy);
  check_walk(lossy);

  if (const auto utf16 = kv::decode_utf16_strict(bytes)) {
    require(kv::is_valid_utf8(*utf16));
    const std::string_view mark = bytes.substr(0, 2);
    const bool big_endian = mark == "\xFE\xFF";
    const bool marked = big_endian || mark == "\xFF\xFE";
    require((marked ? std::string(mark) : std::string()) + utf16_of(*utf16, !big_endian) == bytes);
  }

  const std::string best = kv::decode_best_effort(bytes);
  require(kv::is_valid_utf8(best));
  if (valid && bytes.find('\0') == std::string_view::npos) require(best == bytes);
  return 0;
}
