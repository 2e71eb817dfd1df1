// Per-author statistics from one `git log` run, the disclosure summary, and
// the commit-timing projection and disclosures of the AI-assisted checks.
#pragma once

#include <array>
#include <atomic>
#include <compare>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kestrovane_cli/author_summaries.h"
#include "kestrovane_cli/identity_map.h"
#include "kestrovane_cli/language_map.h"
#include "shared_types/schemas.h"
#include "support/block_list.h"
#include "support/json_text.h"
#include "support/process.h"

namespace kv {

inline constexpr std::string_view COMMIT_SEPARATOR = "@@COMMIT@@";
inline constexpr std::size_t SAMPLE_COMMIT_COUNT = 5;
inline constexpr std::array<std::string_view, 11> EXCLUDED_PATH_SEGMENTS = {
    "node_modules/", "vendor/", "dist/",         "build/",       ".min.js", "-lock.json",
    "-lock.yaml",    ".lock",   "graphify-out/", "__pycache__/", ".venv/",
};
// The domain of GitHub's no-reply commit e-mail addresses, compared exactly.
inline constexpr std::string_view NOREPLY_EMAIL_DOMAIN = "users.noreply.github.com";

using Random = std::mt19937_64;

// The analysis could not be completed; the message is one line.
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The git command line of the analysis (program name first).
std::vector<std::string> git_log_command(const std::filesystem::path& repo_path);

// What the analysis changes in git's environment, given the inherited one:
// the variables that would choose another repository are removed, and
// configuration that would run a program or open a connection is turned off,
// and the output asked for in UTF-8, after any the caller set through
// GIT_CONFIG_COUNT or GIT_CONFIG_PARAMETERS.
EnvironmentOverrides git_environment(const char* const* inherited);

// The commit list of a parallel analysis, and the git command line of each
// of its workers (the commits to show come on standard input).
std::vector<std::string> git_rev_list_command(const std::filesystem::path& repo_path);
std::vector<std::string> git_log_worker_command(const std::filesystem::path& repo_path);

// Told how far an analysis has come, on the thread that called analyze_repo,
// at most ten times a second.
class AnalysisProgress {
 public:
  virtual ~AnalysisProgress() = default;
  virtual void update(std::uint64_t commits_read, std::optional<std::uint64_t> total) = 0;
};

// The most git workers one analysis starts.
inline constexpr std::size_t kMostJobs = 128;

struct AnalysisOptions {
  // Without a value, one `git log` run. With N, the commits are listed once
  // and shown by up to N git processes at once (0: one per available core).
  std::optional<std::size_t> jobs;
  // Fewer commits than this per worker start fewer workers.
  std::size_t min_commits_per_job = 256;
  // When set, told how far the analysis has come; a single run then also
  // counts the commits beside it, for the total.
  AnalysisProgress* progress = nullptr;
};

// One record per distinct commit e-mail address, in the order git's output
// first names each, whatever the number of jobs. `identity_overrides` may be
// null. Nothing is returned when a git process cannot be started, ends with
// a non-zero status or a signal (the others are then stopped), prints a
// header that cannot be parsed, or prints something else before its first
// header.
std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random, const AnalysisOptions& options = {});

bool is_excluded(std::string_view path);

// The login of a GitHub no-reply address ("123+octo@users.noreply.github.com"
// gives "octo"), or nothing.
std::optional<std::string> resolve_login_from_noreply_email(std::string_view email);

std::string summarize_for_disclosure(const std::vector<AuthorStats>& stats, bool include_graph_and_readme = false);

// How the commits of one list are dealt to `shares` workers: in runs of
// `run` neighbours, a run to each share in a round, the shares taking their
// turns forward in one round and backward in the next (0 1 1 0 0 1 ...), so
// that a cost growing along the history falls evenly on them. Only the last
// run may be shorter.
//
// Long runs matter: git, like the single run, then shows commits whose trees
// it has just read, where a worker given every other commit would unpack
// every tree again.
struct Dealing {
  std::size_t shares = 1;
  std::size_t run = 1;

  // Runs as long as they can be with this many rounds for each share.
  static constexpr std::size_t kRounds = 16;
  static Dealing over(std::size_t total, std::size_t shares) {
    return {.shares = shares, .run = std::max<std::size_t>(1, (total + shares * kRounds - 1) / (shares * kRounds))};
  }

  std::size_t share_of(std::size_t position) const {
    const std::size_t turn = position / run;
    return in_round(turn / shares, turn % shares);
  }
  // The position in the whole list of the index-th commit dealt to `share`.
  std::size_t position_of(std::size_t share, std::size_t index) const {
    const std::size_t round = index / run;
    return (round * shares + in_round(round, share)) * run + index % run;
  }

 private:
  // The share that takes the turn `slot` of `round`, and back again.
  std::size_t in_round(std::size_t round, std::size_t slot) const { return round % 2 == 0 ? slot : shares - 1 - slot; }
};

// Parses `git log` output as it arrives, chunk by chunk, holding only the
// aggregates and one (SHA, timestamp) pair per commit. Several parsers, each
// given one share of a dealt list of commits, merge into exactly what one
// parser of the whole output gives.
class GitLogParser {
 public:
  explicit GitLogParser(const IdentityMap* identity_overrides);
  // A parser of the commits that `dealing` gives to `share`: `given` holds
  // their SHAs in the order of the whole list, one a line, as git was given
  // them, and must live until end_of_output() has returned. git is to list
  // exactly those, in that order; a header of another commit is an
  // AnalysisError.
  GitLogParser(const IdentityMap* identity_overrides, std::string_view given, Dealing dealing, std::size_t share);

  // Throws AnalysisError for a header that cannot be parsed, and for output
  // whose first line that is not blank is no header.
  void feed(std::string_view chunk);
  // Takes the last line, which has no line feed, and checks that git listed
  // every commit it was given. finish() does this too.
  void end_of_output();
  // Takes the last line, draws the samples and hands the records over.
  std::vector<AuthorStats> finish(Random& random);
  // As finish(), over the commits of all `parts` together. Throws
  // AnalysisError when a part was given commits that git did not list.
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
    std::uint32_t position;  // in the whole output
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
  // The expected commits, when this parser reads a share of them: the lines
  // of given_ from given_at_ on.
  bool checks_given_ = false;
  std::string_view given_;
  std::size_t given_at_ = 0;
  std::size_t given_count_ = 0;
  Dealing dealing_;
  std::size_t share_ = 0;
};

// The timing-only view of the author statistics that the dumped-repository
// check sends: {"authors": [{commit_count, first_commit_at, last_commit_at}]}.
Json build_commit_timing_summary(const std::vector<AuthorStats>& stats);

// The disclosure of one AI-assisted check: what it sends, then whose key pays.
std::string summarize_ai_disclosure(std::string_view feature, bool byok);

// Feature name to the text disclosed before the check runs.
const std::vector<std::pair<std::string_view, std::string_view>>& feature_disclosures();

// A timestamp field of the author-statistics JSON form: text or null.
Json timestamp_json(const std::optional<Timestamp>& at);

}  // namespace kv
