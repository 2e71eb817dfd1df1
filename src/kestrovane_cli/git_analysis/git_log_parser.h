// The parser of git's output for the analysis: header lines (kPrettyFormat)
// each followed by the commit's numstat lines.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrovane_cli/author_summaries.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/language_map.h"
#include "support/block_list.h"
#include "support/process.h"

namespace kv {

// Where each commit a parser reads stands in the whole list of commits that
// the analysis reads, which decides the order of the records and which of
// two commits at one instant counts as first. A parser of the whole output
// needs none: its commits stand in the order read.
class CommitPositions {
 public:
  virtual ~CommitPositions() = default;
  // The position of `sha`, the index-th commit the parser reads (from 0).
  // Throws AnalysisError for a commit that should not come there.
  virtual std::size_t position_of(std::size_t index, std::string_view sha) = 0;
};

// Parses git's output as it arrives, chunk by chunk, holding only the
// aggregates and one (SHA, timestamp) pair per commit. Parsers of several
// parts of one list of commits merge into exactly what one parser of the
// whole output gives.
class GitLogParser {
 public:
  // `positions`, when given, must outlive the parser's reading.
  explicit GitLogParser(const IdentityMap* identity_overrides, CommitPositions* positions = nullptr);

  // Throws AnalysisError for a header that cannot be parsed, and for output
  // whose first line that is not blank is no header.
  void feed(std::string_view chunk);
  // Takes the last line, which has no line feed. finish() does this too.
  void end_of_output();
  // Takes the last line, draws the samples and hands the records over.
  std::vector<AuthorStats> finish(Random& random);
  // As finish(), over the commits of all `parts` together.
  static std::vector<AuthorStats> finish(const std::vector<GitLogParser*>& parts, Random& random);

  // The number of header lines read so far; may be asked from any thread.
  std::uint64_t commits_read() const { return headers_.load(std::memory_order_relaxed); }

 private:
  // Text kept in blocks that never move once filled: growing it copies
  // nothing and leaves at most one block part-used, where a string that
  // doubles would briefly hold three times the text. The blocks double from
  // a small first one, so that a short history (and each of many parsers)
  // costs little.
  class TextArena {
   public:
    struct Place {
      std::uint32_t block;
      std::uint32_t offset;
    };
    // Stores `a` and `b` one after the other; together at most kBlockSize.
    Place append(std::string_view a, std::string_view b);
    std::string_view view(Place place, std::size_t length) const {
      return {blocks_[place.block].get() + place.offset, length};
    }
    static constexpr std::size_t kFirstBlockSize = 4096;
    static constexpr std::size_t kBlockSize = std::size_t{1} << 20;

   private:
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t capacity_ = 0;  // of the last block
    std::size_t used_ = 0;      // of it
  };
  // One commit read: its SHA and date text lie one after the other in the
  // arena. The instant is kept as two halves so that the record packs into
  // 40 bytes.
  struct CommitRef {
    TextArena::Place text;
    std::uint16_t sha_length;
    std::uint16_t date_length;
    std::uint32_t position;  // in the whole list
    std::uint32_t author;    // in authors_
    std::int32_t microsecond;
    std::int64_t utc_high;
    std::uint64_t utc_low;
    UtcSeconds utc_seconds() const {
      return static_cast<UtcSeconds>(static_cast<unsigned __int128>(static_cast<__int128>(utc_high)) << 64 | utc_low);
    }
    auto operator<=>(const CommitRef& other) const {
      const UtcSeconds mine = utc_seconds(), theirs = other.utc_seconds();
      if (mine != theirs) return mine <=> theirs;
      return microsecond <=> other.microsecond;
    }
  };
  // The lines of one language in one author's changes.
  struct LanguageLines {
    std::uint64_t lines;
    std::uint32_t position;  // of the commit that first counted it
    LanguageId language;
    std::uint8_t rank;  // how many languages the author had before
  };
  // What this output tells of one author. Kept small, as a history may have
  // hundreds of thousands of authors; the record is made from it at the end.
  struct Author {
    std::string email;
    std::string name;                  // as the first commit of this output gives it
    std::uint32_t first_position = 0;  // of its first commit in this output
    std::uint32_t languages_seen = 0;  // bit per language in `languages`
    std::uint64_t commit_count = 0;
    std::uint64_t lines_added = 0;
    std::uint64_t lines_removed = 0;
    // By language number, one entry per bit of languages_seen; no room to spare.
    std::vector<LanguageLines> languages;
  };
  // Lets the author table be searched with a string_view.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void take_line(std::string_view line);
  void take_header(std::string_view line);
  void take_numstat(std::string_view line);
  Author& author_for(std::string_view email, std::string_view name, std::uint32_t position);
  std::string_view sha_of(const CommitRef& commit) const;
  std::string_view date_of(const CommitRef& commit) const;
  // What finish() makes its records from, in their order.
  static AuthorSummaries summarize(const std::vector<GitLogParser*>& parts, Random& random);
  // Frees what was parsed.
  void release();

  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> overrides_;
  CommitPositions* positions_ = nullptr;
  BlockList<Author> authors_;
  // Keys are the authors' own e-mails.
  std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>> author_by_email_;
  // Every commit read, in the order read.
  BlockList<CommitRef> commits_;
  TextArena text_arena_;
  std::size_t current_ = 0;
  Author* current_author_ = nullptr;  // authors_[current_], once there is one
  bool have_header_ = false;
  std::string partial_line_;
  std::atomic<std::uint64_t> headers_{0};
};

// Feeds git's output to `parser`; after a parse error, kept in
// `parse_error`, the rest is drained unread, so that a failure of git, if it
// comes, is the one reported.
OutputSink feeding(GitLogParser& parser, std::optional<std::string>& parse_error);

}  // namespace kv
