/*
 * Checks JSON text with a hand-written scanner that builds no values. Validator holds the text and
 * a position; run skips white space, reads one value and demands nothing after it. value walks
 * nested containers with an explicit stack of open brackets, so depth is bounded by kMaxJsonDepth
 * rather than by the call stack. string, number, literal and escape each advance past one token or
 * call fail, which reports line and column through throw_json_syntax_error.
 */
#include "support/json_validate.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/json_text.h"
#include "support/text_decode.h"

namespace kv {
namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Non-zero when some byte of `word` is '"', '\\', a control character or
// outside ASCII: the bytes a string scan has to stop at.
std::uint64_t special_bytes(std::uint64_t word) {
  const std::uint64_t quote = word ^ (kOnes * '"');
  const std::uint64_t backslash = word ^ (kOnes * '\\');
  // This is the zero-byte test: (x minus 0x01 in each byte) AND NOT x is non-zero exactly when
  // some byte of x is zero, and the XOR above turns quote bytes into zeros. Only whether the
  // result is zero is used, never which byte.
  const std::uint64_t is_quote = (quote - kOnes) & ~quote;
  const std::uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  const std::uint64_t is_control = (word - kOnes * 0x20) & ~word;
  // OR-ing in the word itself flags any byte with its high bit set, that is, any byte outside
  // ASCII.
  return (is_quote | is_backslash | is_control | word) & kHighs;
}

class Validator {
 public:
  explicit Validator(std::string_view text) : s_(text) {}

  void run() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") fail(0, "unexpected byte-order mark");
    skip_space();
    value();
    skip_space();
    if (pos_ != s_.size()) fail(pos_, "unexpected content after the JSON value");
  }

 private:
  enum Container : char { kArray = '[', kObject = '{' };

  [[noreturn]] void fail(std::size_t at, const std::string& what) const { throw_json_syntax_error(s_, at, what); }

  void skip_space() {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= s_.size(); }

  // One value; containers are walked with an explicit stack, not recursion.
  void value() {
    std::vector<char> stack;
    while (true) {
      if (at_end()) fail(pos_, "unexpected end of input; expected a value");
      const char c = s_[pos_];
      bool opened = false;
      if (c == '{' || c == '[') {
        // Checked before opening, so the 513th open bracket fails at its own position, and a
        // million-deep text stops after 512 steps.
        if (stack.size() == kMaxJsonDepth) {
          fail(pos_, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
        }
        ++pos_;
        skip_space();
        const char close = c == '{' ? '}' : ']';
        // An empty container completes at once without being pushed, but the depth check above
        // still applies to it, so "[]" at stack size 512 is refused.
        if (!at_end() && s_[pos_] == close) {
          ++pos_;
        } else {
          stack.push_back(c);
          opened = true;
          // An object's first member name and colon are read here, so the loop's next turn starts
          // at that member's value.
          if (c == '{') member_name();
        }
      } else if (c == '"') {
        string();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        number();
      } else {
        literal();
      }
      // A newly opened container goes straight back to read its first element; every other value
      // falls through to closing or separating.
      if (opened) continue;
      // After a complete value: close containers or move to the next element.
      while (true) {
        if (stack.empty()) return;
        skip_space();
        if (at_end())
          fail(pos_,
               std::string("unexpected end of input; expected ',' or '") + (stack.back() == kObject ? '}' : ']') + "'");
        const char next = s_[pos_];
        const char close = stack.back() == kObject ? '}' : ']';
        if (next == ',') {
          ++pos_;
          skip_space();
          // After a comma in an object, the next member name is required here, so "{"a":1,}" fails
          // as a missing name.
          if (stack.back() == kObject) member_name();
          break;
        }
        if (next != close) fail(pos_, std::string("expected ',' or '") + close + "'");
        ++pos_;
        stack.pop_back();
      }
    }
  }

  // A member's name, the colon, and the space before its value.
  void member_name() {
    if (at_end() || s_[pos_] != '"') fail(pos_, "expected a string for the member name");
    string();
    skip_space();
    if (at_end() || s_[pos_] != ':') fail(pos_, "expected ':' after the member name");
    ++pos_;
    skip_space();
  }

  void literal() {
    for (const std::string_view word :
         {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
      if (s_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return;
      }
    }
    fail(pos_, "invalid literal; expected a value");
  }

  bool digit() const { return !at_end() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

  void number() {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (!digit()) fail(pos_, "invalid number; expected a digit");
    // A leading zero stands alone, so in "01" the number ends after the 0 and the caller then
    // fails on the 1.
    if (s_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (!digit()) fail(pos_, "invalid number; expected a digit after '.'");
      while (digit()) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) fail(pos_, "invalid number; expected a digit in the exponent");
      while (digit()) ++pos_;
    }
    (void)start;
  }

  // Four hex digits after "\u", then past them.
  void skip_hex4() {
    for (std::size_t i = pos_; i < pos_ + 4; ++i) {
      if (i >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[i]))) {
        // Points at the first bad character, or at the digits' start when the text ends early.
        fail(i < s_.size() ? i : pos_, "invalid string: '\\u' must be followed by 4 hex digits");
      }
    }
    pos_ += 4;
  }

  void string() {
    const std::size_t open = pos_;
    ++pos_;  // the opening quote
    const std::size_t n = s_.size();
    while (true) {
      // Moves eight bytes at a time while none is special; the byte-by-byte code below handles the
      // byte that stopped it and any short tail.
      while (pos_ + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, s_.data() + pos_, 8);
        if (special_bytes(word) != 0) break;
        pos_ += 8;
      }
      if (pos_ >= n) fail(open, "invalid string: missing closing quote");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return;
      }
      if (c == '\\') {
        escape();
      } else if (c < 0x20) {
        fail(pos_, "invalid string: control character must be escaped");
      } else if (c >= 0x80) {
        // A length of 0 marks an ill-formed sequence; otherwise the whole multi-byte character is
        // skipped at once.
        const std::size_t length = utf8_sequence_length(s_, pos_);
        if (length == 0) fail(pos_, "invalid string: ill-formed UTF-8 byte");
        pos_ += length;
      } else {
        ++pos_;
      }
    }
  }

  void escape() {
    const std::size_t at = pos_;
    // A backslash as the last byte means the string never closes, and this is reported at the
    // backslash.
    if (pos_ + 1 >= s_.size()) fail(at, "invalid string: missing closing quote");
    const char kind = s_[pos_ + 1];
    pos_ += 2;
    switch (kind) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return;
      case 'u':
        // Any four hex digits: the grammar lets a surrogate stand alone, and
        // the text is passed on as written.
        skip_hex4();
        return;
      default:
        fail(at, "invalid string: forbidden character after backslash");
    }
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

void validate_json_text(std::string_view text) { Validator(text).run(); }

}  // namespace kv
