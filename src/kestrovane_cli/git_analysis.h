// Per-author statistics of a local repository, from what git prints of its
// history, and the disclosure of what a submission of them sends.
//
// The module's parts are in git_analysis/: the git commands and their
// environment, the parser of their output, the single and the parallel run,
// and the disclosure texts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/identity_map.h"
#include "shared_types/schemas.h"
#include "support/process.h"
#include "support/random.h"

namespace kv {

inline constexpr std::string_view COMMIT_SEPARATOR = "@@COMMIT@@";
inline constexpr std::size_t SAMPLE_COMMIT_COUNT = 5;
inline constexpr std::array<std::string_view, 11> EXCLUDED_PATH_SEGMENTS = {
    "node_modules/", "vendor/", "dist/",         "build/",       ".min.js", "-lock.json",
    "-lock.yaml",    ".lock",   "graphify-out/", "__pycache__/", ".venv/",
};
// The domain of GitHub's no-reply commit e-mail addresses, compared exactly.
inline constexpr std::string_view NOREPLY_EMAIL_DOMAIN = "users.noreply.github.com";

// The analysis could not be completed; the message is one line.
class AnalysisError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Told how far an analysis has come, on the thread that called analyze_repo,
// at most ten times a second: `commits_read` counts those of `from_cache`.
class AnalysisProgress {
 public:
  virtual ~AnalysisProgress() = default;
  virtual void update(std::uint64_t commits_read, std::optional<std::uint64_t> total, std::uint64_t from_cache) = 0;
};

// Where and how much of git's per-commit output is kept between runs.
struct CommitCacheSettings {
  // The directory of the database, created 0700 when missing.
  std::filesystem::path directory;
  // The most bytes of kept output; the repositories used least recently are
  // dropped first, and a repository alone over it keeps no more.
  std::uint64_t cap_bytes = std::uint64_t{1} << 30;
  // How long a write waits for another run's write to end before giving up.
  int busy_timeout_ms = 2000;
  // When set, what the output is kept under, in place of the fingerprint
  // made from git and the repository's settings and files; and with it, the
  // ref tips in place of those git names.
  std::optional<std::string> fingerprint;
  std::optional<std::string> tips;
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
  // When set, what git printed for each commit is kept there, and a commit
  // kept before is read from there instead of from git; the result is the
  // same either way.
  std::optional<CommitCacheSettings> cache;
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

}  // namespace kv
