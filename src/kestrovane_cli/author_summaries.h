// The analysis of each author, summed up compactly between the parse and the
// records it gives.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrovane_cli/language_map.h"
#include "shared_types/schemas.h"

namespace kv {

// What one author's record is made of, as views into the parser's memory.
struct AuthorSummary {
  struct Commit {
    std::string_view sha;
    std::string_view date;  // the timestamp's text
    UtcSeconds utc_seconds = 0;
    std::int32_t microsecond = 0;
  };
  std::string_view handle;
  bool handle_resolved = false;
  std::string_view email;
  std::uint64_t commit_count = 0;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_removed = 0;
  Commit first;
  Commit last;
  std::vector<std::pair<std::string_view, std::string_view>> samples;  // (SHA, timestamp text)
  std::vector<std::pair<LanguageId, std::uint64_t>> languages;         // in the order of the breakdown
};

// Summaries written in the order of the analysis and then turned into the
// records, so that the parser's memory can be released in between: a record
// costs several times its summary, and a history may have hundreds of
// thousands of authors. The summaries lie in blocks that are released as
// they are read, so they and the records never both stand whole.
class AuthorSummaries {
 public:
  void add(const AuthorSummary& summary);
  std::size_t size() const { return count_; }
  // The records, in the order added; leaves this empty.
  std::vector<AuthorStats> take_records();

 private:
  struct Block {
    std::unique_ptr<char[]> bytes;
    std::size_t used = 0;
  };
  // Blocks double from 4 KiB to 1 MiB: a short analysis costs little, a long
  // one allocates rarely.
  static constexpr std::size_t kFirstBlockSize = std::size_t{4} << 10;
  static constexpr std::size_t kLargestBlockSize = std::size_t{1} << 20;

  std::deque<Block> blocks_;
  std::size_t open_room_ = 0;  // left in the last block
  std::size_t next_block_size_ = kFirstBlockSize;
  std::size_t count_ = 0;
  std::string encoded_;  // one summary, before it is stored
};

}  // namespace kv
