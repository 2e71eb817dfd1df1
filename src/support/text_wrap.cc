/*
 * Lays out blank-separated words greedily, one line after another, counting UTF-8 code points
 * rather than bytes toward the width. Indents count toward the width as well. Runs of blanks
 * collapse, because only the words are kept and one space joins them.
 */
#include "support/text_wrap.h"

namespace kv {

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx, so counting every other byte counts code points:
  // "\xC3\xA9" adds 1 for C3 and 0 for A9.
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

std::vector<std::string> wrap_text(std::string_view text, std::size_t width, std::size_t first_indent,
                                   std::size_t rest_indent) {
  std::vector<std::string> lines;
  std::string line(first_indent, ' ');
  std::size_t line_chars = first_indent;
  bool line_has_word = false;
  std::size_t at = 0;
  while (true) {
    const auto start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const auto end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    const std::size_t word_chars = char_count(word);
    // A break happens only once the line holds a word, so a word wider than the width is put whole
    // on a fresh line instead of being split or leaving an empty line.
    if (line_has_word && line_chars + 1 + word_chars > width) {
      lines.push_back(std::move(line));
      line.assign(rest_indent, ' ');
      line_chars = rest_indent;
      line_has_word = false;
    }
    if (line_has_word) {
      line.push_back(' ');
      ++line_chars;
    }
    line.append(word);
    line_chars += word_chars;
    line_has_word = true;
    at = end;
  }
  // Text that is empty or all blanks still yields one line, made of first_indent spaces.
  if (line_has_word || lines.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace kv
