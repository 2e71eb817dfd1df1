// The entry point of the analysis, and its single run.
#include <charconv>
#include <thread>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/cache_fingerprint.h"
#include "kestrovane_cli/git_analysis/commit_cache.h"
#include "kestrovane_cli/git_analysis/commit_splitter.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "kestrovane_cli/git_analysis/git_log_parser.h"
#include "kestrovane_cli/git_analysis/helper_thread.h"
#include "kestrovane_cli/git_analysis/parallel_analysis.h"
#include "kestrovane_cli/git_analysis/progress_ticker.h"
#include "kestrovane_cli/version.h"

// The process's environment, from which both git's environment and the fingerprint's inherited
// environment are made.
extern char** environ;

namespace kv {
namespace {

// Reads the leading decimal digits of git's count, so a trailing newline is ignored: "42\n" gives
// 42, while "" or "x" gives nothing.
std::optional<std::uint64_t> count_of(const std::string& text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return count;
}

// The single run: `git log` once, its output parsed as it arrives, and kept
// in `cache` when there is one. With a progress sink, `git rev-list --all
// --count` beside it supplies the total.
std::vector<AuthorStats> analyze_in_one_run(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                            ProcessRunner& runner, Random& random, AnalysisProgress* progress,
                                            const EnvironmentOverrides& environment, CommitCache* cache,
                                            const RefTips* tips) {
  GitLogParser parser(overrides);
  // The commits in the order shown, which is the order `rev-list --all` lists them in.
  std::string listed;
  // Called only through splitter.feed, which runs only when cache is non-null, so the dereference
  // holds. With tips, each commit's sha is also appended to the listing, one per line.
  CommitSplitter splitter([&](std::string_view sha, std::string_view part) {
    cache->keep(sha, part);
    if (tips != nullptr) listed.append(sha).push_back('\n');
  });
  std::optional<std::string> parse_error;
  const auto command = git_log_command(repo_path);
  // Starts at -1 for "no total yet". It is atomic because the counting thread stores it while the
  // output callback loads it.
  std::atomic<std::int64_t> total{-1};
  StopSignal stop_count;
  ProcessResult result;
  {
    // Declared inside the block so that leaving the block joins the counting thread before out,
    // total and stop_count go away.
    std::jthread counting;
    if (progress != nullptr) {
      counting = helper_thread([&] {
        std::string out;
        try {
          const ProcessResult counted =
              runner.run(git_count_command(repo_path), [&](std::string_view chunk) { out.append(chunk); },
                         {.environment = environment, .stop = &stop_count});
          // A total is stored only from a count that parsed and a process that neither failed nor
          // was stopped, since a cut-short count would mislead the progress sink.
          if (const auto count = count_of(out); count && !failed(counted) && !counted.stopped) {
            total.store(static_cast<std::int64_t>(*count));
          }
        } catch (const std::exception&) {
          // No total then.
        }
      });
    }
    ProgressTicker ticker(progress);
    const auto known_total = [&]() -> std::optional<std::uint64_t> {
      const std::int64_t value = total.load();
      return value < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(value));
    };
    try {
      result = runner.run(command,
                          [&, feed = feeding(parser, parse_error)](std::string_view chunk) {
                            feed(chunk);
                            if (cache != nullptr) splitter.feed(chunk);
                            // Reports per chunk of output. The total stays unknown until the count
                            // arrives, which may be after git log has ended.
                            ticker.tick(parser.commits_read(), known_total());
                          },
                          {.environment = environment});
    } catch (const ProcessStartError& e) {
      // Stops the count before throwing, so the join at block exit does not wait for a count
      // nobody will use.
      stop_count.request();
      throw AnalysisError(e.what());
    }
    // If git log ends before the count does, the count is stopped rather than awaited.
    stop_count.request();
  }
  // A failed git is reported before a parse error, since its output may have been cut short.
  if (failed(result)) throw AnalysisError(failure_of(command, result));
  if (parse_error) throw AnalysisError(*parse_error);
  if (cache != nullptr) {
    // Runs only after git ended well, so the last commit's part, which a killed git may have
    // truncated, is never kept.
    splitter.finish();
    // The listing is kept only when the tips have not moved since the fingerprint, so it is stored
    // under tips that list exactly those commits.
    if (tips != nullptr && tips->now() == tips->before) cache->keep_listing(tips->before, listed);
  }
  return parser.finish(random);
}

// The name a repository's entries are kept under: the path as given, made
// absolute with its links resolved, so that every way of naming one
// directory finds the same entries.
std::string cache_key(const std::filesystem::path& repo_path) {
  std::error_code error;
  // On any error, falls back to the absolute path normalized without resolving links, for example
  // "r/../r" gives "<cwd>/r".
  std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(repo_path, error), error);
  if (error) path = std::filesystem::absolute(repo_path, error).lexically_normal();
  return path.string();
}

}  // namespace

std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random, const AnalysisOptions& options) {
  const EnvironmentOverrides environment = git_environment(environ);
  const FingerprintInputs inputs{.repo_path = repo_path,
                                 .commands = {git_log_command(repo_path), git_log_worker_command(repo_path)},
                                 .inherited_environment = environ,
                                 .environment = environment,
                                 .program_version = std::string(VERSION_TEXT)};
  std::optional<CommitCache> cache;
  std::optional<RefTips> tips;
  if (options.cache) {
    std::optional<Fingerprint> fingerprint;
    if (options.cache->fingerprint) {
      fingerprint.emplace().text = *options.cache->fingerprint;
      // Fixed tips: now() always returns them, so the listing is kept under them.
      if (const auto& fixed = options.cache->tips) tips.emplace(RefTips{*fixed, [fixed] { return fixed; }});
    } else {
      fingerprint = cache_fingerprint(inputs, runner);
    }
    if (fingerprint) cache.emplace(*options.cache, cache_key(repo_path), fingerprint->text);
    // A cache that cannot be opened is dropped, and the analysis runs as if none were asked for.
    if (cache && !cache->usable()) cache.reset();
    if (cache && !options.cache->fingerprint) {
      // Captures inputs by reference, and inputs outlives every run that asks for the tips.
      tips.emplace(RefTips{fingerprint->tips, [&inputs, fingerprint = *fingerprint, &runner] {
                             return ref_tips(inputs, fingerprint, runner);
                           }});
    }
  }
  CommitCache* const kept = cache ? &*cache : nullptr;
  const RefTips* const listed_from = kept != nullptr && tips ? &*tips : nullptr;
  // With nothing kept yet, the single run keeps what it reads as it reads.
  if (!options.jobs && (!cache || !cache->has_entries())) {
    return analyze_in_one_run(repo_path, identity_overrides, runner, random, options.progress, environment, kept,
                              listed_from);
  }
  // A cache that already has entries always comes here, even without jobs, so that kept commits
  // are read rather than shown again.
  return analyze_in_jobs(repo_path, identity_overrides, runner, random, options, environment, kept, listed_from);
}

}  // namespace kv
