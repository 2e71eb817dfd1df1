// Printing a text of several lines through the console.
#pragma once

#include <string_view>

#include "support/terminal.h"

namespace kv {

enum class Stream { kOutput, kError };

// Prints each line of `text` as its own flushed line; a line feed at the very
// end ends the last line rather than adding an empty one.
void print_lines(Console& console, std::string_view text, Stream stream = Stream::kOutput);

}  // namespace kv
