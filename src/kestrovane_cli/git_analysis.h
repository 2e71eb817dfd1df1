// Per-author statistics from one `git log` run, the disclosure summary, and
// the commit-timing projection and disclosures of the AI-assisted checks.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kestrovane_cli/identity_map.h"
#include "kestrovane_cli/language_map.h"
#include "shared_types/schemas.h"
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

// One record per distinct commit e-mail address, in the order git's output
// first names each. `identity_overrides` may be null. Nothing is returned
// when git cannot be started, ends with a non-zero status, or prints a
// header that cannot be parsed.
std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random);

bool is_excluded(std::string_view path);

// The login of a GitHub no-reply address ("123+octo@users.noreply.github.com"
// gives "octo"), or nothing.
std::optional<std::string> resolve_login_from_noreply_email(std::string_view email);

std::string summarize_for_disclosure(const std::vector<AuthorStats>& stats, bool include_graph_and_readme = false);

// Parses `git log` output as it arrives, chunk by chunk, holding only the
// aggregates and one (SHA, timestamp) pair per commit.
class GitLogParser {
 public:
  explicit GitLogParser(const IdentityMap* identity_overrides);

  // Throws AnalysisError for a header that cannot be parsed.
  void feed(std::string_view chunk);
  // Takes the last line, draws the samples and hands the records over.
  std::vector<AuthorStats> finish(Random& random);

 private:
  struct CommitRef {
    std::size_t sha_offset;
    std::uint32_t sha_length;
    Timestamp at;
  };
  struct Author {
    AuthorStats stats;
    std::vector<CommitRef> commits;
    std::size_t first_commit = 0;
    std::size_t last_commit = 0;
    std::array<std::uint64_t, kLanguageCount> lines_by_language{};
    std::vector<LanguageId> language_order;
    std::uint32_t languages_seen = 0;  // bit per language in language_order
  };
  // Lets the author table be searched with a string_view.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  void take_line(std::string_view line);
  void take_header(std::string_view line);
  void take_numstat(std::string_view line);
  Author& author_for(std::string_view email, std::string_view name);
  std::string_view sha_of(const CommitRef& commit) const;
  void draw_samples(Author& author, Random& random) const;

  std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> overrides_;
  std::vector<Author> authors_;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> author_by_email_;
  std::string sha_arena_;
  std::size_t current_ = 0;
  bool have_header_ = false;
  std::string partial_line_;
  bool after_cr_ = false;  // the previous chunk ended with a carriage return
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
