/*
 * Decodes bytes to UTF-8 text in three ways: a strict UTF-8 check, UTF-8 with U+FFFD replacement,
 * and strict UTF-16. The two UTF-8 paths share two steps. ascii_prefix skips ASCII runs eight
 * bytes at a time, and well_formed_length checks one multibyte sequence, reporting either its
 * length or how many bytes to replace. decode_best_effort picks among the decoders.
 * append_code_point and next_code_point convert single code points, and next_code_point expects
 * well-formed input.
 */
#include "support/text_decode.h"

#include <cstdint>
#include <cstring>

namespace kv {
namespace {

// The UTF-8 bytes of U+FFFD, appended once for each ill-formed subpart.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the run of ASCII bytes at the start of `bytes`, eight at a time.
std::size_t ascii_prefix(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i + 8 <= n) {
    std::uint64_t word;
    // memcpy reads the eight bytes without an alignment requirement.
    std::memcpy(&word, bytes.data() + i, 8);
    // The mask tests the top bit of each of the eight bytes, so byte order does not matter; a word
    // holding a non-ASCII byte is finished by the byte loop below.
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

// Examines the sequence starting with a non-ASCII byte at `pos`. Returns the
// number of bytes of a well-formed sequence, or 0 with `subpart` set to the
// length of the maximal ill-formed subpart (at least 1).
std::size_t well_formed_length(std::string_view bytes, std::size_t pos, std::size_t& subpart) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // Leads C0, C1 and F5 to FF can start no well-formed sequence, and continuation bytes 80 to BF
  // cannot lead; each counts as a one-byte subpart.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // E0 needs a second byte from A0 up, which excludes overlong forms; ED needs one at most 9F,
    // which excludes surrogates; F0 and F4 do the same for overlong forms and values above
    // U+10FFFF.
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    subpart = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < length; ++i) {
    // A sequence cut short by the end of input is ill-formed; subpart counts the bytes that
    // matched.
    if (pos + i >= bytes.size()) break;
    const unsigned char b = byte(pos + i);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) break;
  }
  if (i == length) return length;
  // E.g. E2 80 1B stops at i = 2, so E2 80 is one subpart and 1B is examined afresh.
  subpart = i;
  return 0;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
  // pos must lie inside bytes; an ASCII byte is a whole sequence.
  if (static_cast<unsigned char>(bytes[pos]) < 0x80) return 1;
  std::size_t subpart;
  return well_formed_length(bytes, pos, subpart);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  while (true) {
    pos += ascii_prefix(bytes.substr(pos));
    if (pos >= bytes.size()) return true;
    std::size_t subpart;
    const std::size_t length = well_formed_length(bytes, pos, subpart);
    if (length == 0) return false;
    pos += length;
  }
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  std::size_t pos = 0;
  while (true) {
    const std::size_t run = ascii_prefix(bytes.substr(pos));
    out.append(bytes.data() + pos, run);
    pos += run;
    if (pos >= bytes.size()) return;
    std::size_t subpart;
    const std::size_t length = well_formed_length(bytes, pos, subpart);
    if (length != 0) {
      out.append(bytes.data() + pos, length);
      pos += length;
    } else {
      out.append(kReplacement);
      // Advancing by the subpart alone keeps the byte that broke the sequence for the next round.
      pos += subpart;
    }
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  // The reserve is only a start: each replaced byte may grow into three.
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

void append_code_point(std::string& out, char32_t cp) {
  // The thresholds pick 1 to 4 bytes; e.g. U+00E9 gives C0|3 and 80|29, the bytes C3 A9.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  const char32_t lead = b(pos);
  if (lead < 0x80) {
    pos += 1;
    return lead;
  }
  // The lead alone chooses the length, and nothing is checked, so a whole well-formed sequence
  // must start at pos.
  if (lead < 0xE0) {
    const char32_t cp = ((lead & 0x1F) << 6) | (b(pos + 1) & 0x3F);
    pos += 2;
    return cp;
  }
  if (lead < 0xF0) {
    const char32_t cp = ((lead & 0x0F) << 12) | ((b(pos + 1) & 0x3F) << 6) | (b(pos + 2) & 0x3F);
    pos += 3;
    return cp;
  }
  const char32_t cp =
      ((lead & 0x07) << 18) | ((b(pos + 1) & 0x3F) << 12) | ((b(pos + 2) & 0x3F) << 6) | (b(pos + 3) & 0x3F);
  pos += 4;
  return cp;
}

std::optional<std::string> decode_utf16_strict(std::string_view bytes) {
  // An odd byte count cannot be UTF-16 code units.
  if (bytes.size() % 2 != 0) return std::nullopt;
  bool little_endian = true;
  std::size_t pos = 0;
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if (b0 == 0xFF && b1 == 0xFE) {
      pos = 2;
    } else if (b0 == 0xFE && b1 == 0xFF) {
      little_endian = false;
      pos = 2;
    }
  }
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    // Little-endian bytes 41 00 give the unit 0x0041.
    return little_endian ? (char32_t{b} << 8 | a) : (char32_t{a} << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  while (pos < bytes.size()) {
    const char32_t u = unit(pos);
    pos += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (pos >= bytes.size()) return std::nullopt;
      const char32_t low = unit(pos);
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      pos += 2;
      // E.g. D83D then DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      append_code_point(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      append_code_point(out, u);
    }
  }
  return out;
}

std::string decode_best_effort(std::string_view bytes) {
  // A zero byte rules out strict UTF-8 even though NUL is valid there: UTF-16 of ASCII text holds
  // one in every unit.
  const bool has_zero_byte = bytes.find('\0') != std::string_view::npos;
  if (!has_zero_byte && is_valid_utf8(bytes)) return std::string(bytes);
  const bool utf16_mark = bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF";
  if (utf16_mark || has_zero_byte) {
    // When UTF-16 fails, for instance on an odd byte count, the bytes fall through to lossy UTF-8.
    if (auto utf16 = decode_utf16_strict(bytes)) return *std::move(utf16);
  }
  return decode_utf8_lossy(bytes);
}

bool holds_control_character(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // Both bounds are checked because the input is not repaired first: C2 before a byte under 0x80
    // is no C1 character.
    if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(utf8[i + 1]) >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace kv
