#include "kestrovane_cli/git_analysis/commit_splitter.h"

#include <cstring>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

void CommitSplitter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const void* found = std::memchr(chunk.data(), '\n', chunk.size());
    if (found == nullptr) {
      partial_.append(chunk);
      return;
    }
    const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data()) + 1;
    if (partial_.empty()) {
      take_line(chunk.substr(0, end));
    } else {
      partial_.append(chunk.substr(0, end));
      take_line(partial_);
      partial_.clear();
    }
    chunk.remove_prefix(end);
  }
}

void CommitSplitter::finish() {
  if (!partial_.empty()) {
    partial_.push_back('\n');
    take_line(partial_);
    partial_.clear();
  }
  hand_over();
}

// A line, with its line feed; a header starts the next commit's part, as it
// does for the parser.
void CommitSplitter::take_line(std::string_view line) {
  if (line.starts_with(COMMIT_SEPARATOR)) hand_over();
  part_.append(line);
}

void CommitSplitter::hand_over() {
  // Whatever came before the first header belongs to no commit.
  const std::size_t bar = part_.find('|');
  if (part_.starts_with(COMMIT_SEPARATOR) && bar < part_.find('\n')) {
    const std::string_view part = part_;
    keep_(part.substr(COMMIT_SEPARATOR.size(), bar - COMMIT_SEPARATOR.size()), part);
  }
  part_.clear();
}

}  // namespace kv
