// Printing a text of several lines through the console.
#pragma once

#include <string>
#include <string_view>

#include "support/terminal.h"

namespace kv {

enum class Stream { kOutput, kError };

// Prints each line of `text` as its own flushed line; a line feed at the very
// end ends the last line rather than adding an empty one.
void print_lines(Console& console, std::string_view text, Stream stream = Stream::kOutput);

// One long line on standard output, written as it is produced in pieces of
// about 64 KiB so that it is never held whole. end() writes what is left
// and the line feed.
class LongLine {
 public:
  explicit LongLine(Console& console) : console_(console) {}
  void append(std::string_view text);
  void end();

 private:
  static constexpr std::size_t kPiece = std::size_t{64} << 10;
  Console& console_;
  std::string pending_;
};

}  // namespace kv
