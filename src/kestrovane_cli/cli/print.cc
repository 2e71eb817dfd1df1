#include "kestrovane_cli/cli/print.h"

namespace kv {

void print_lines(Console& console, std::string_view text, Stream stream) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    stream == Stream::kError ? console.print_error(line) : console.print(line);
    start = end + 1;
  }
}

void LongLine::append(std::string_view text) {
  pending_.append(text);
  if (pending_.size() >= kPiece) {
    console_.write(pending_);
    pending_.clear();
  }
}

void LongLine::end() {
  pending_.push_back('\n');
  console_.write(pending_);
  pending_.clear();
}

}  // namespace kv
