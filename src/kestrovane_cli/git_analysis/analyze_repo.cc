// The entry point of the analysis, and its single run.
#include <charconv>
#include <thread>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "kestrovane_cli/git_analysis/git_log_parser.h"
#include "kestrovane_cli/git_analysis/helper_thread.h"
#include "kestrovane_cli/git_analysis/parallel_analysis.h"
#include "kestrovane_cli/git_analysis/progress_ticker.h"

extern char** environ;

namespace kv {
namespace {

std::optional<std::uint64_t> count_of(const std::string& text) {
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return count;
}

// The single run: `git log` once, its output parsed as it arrives. With a
// progress sink, `git rev-list --all --count` beside it supplies the total.
std::vector<AuthorStats> analyze_in_one_run(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                            ProcessRunner& runner, Random& random, AnalysisProgress* progress,
                                            const EnvironmentOverrides& environment) {
  GitLogParser parser(overrides);
  std::optional<std::string> parse_error;
  const auto command = git_log_command(repo_path);
  std::atomic<std::int64_t> total{-1};
  StopSignal stop_count;
  ProcessResult result;
  {
    std::jthread counting;
    if (progress != nullptr) {
      counting = helper_thread([&] {
        std::string out;
        try {
          const ProcessResult counted =
              runner.run(git_count_command(repo_path), [&](std::string_view chunk) { out.append(chunk); },
                         {.environment = environment, .stop = &stop_count});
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
                            ticker.tick(parser.commits_read(), known_total());
                          },
                          {.environment = environment});
    } catch (const ProcessStartError& e) {
      stop_count.request();
      throw AnalysisError(e.what());
    }
    stop_count.request();
  }
  if (failed(result)) throw AnalysisError(failure_of(command, result));
  if (parse_error) throw AnalysisError(*parse_error);
  return parser.finish(random);
}

}  // namespace

std::vector<AuthorStats> analyze_repo(const std::filesystem::path& repo_path, const IdentityMap* identity_overrides,
                                      ProcessRunner& runner, Random& random, const AnalysisOptions& options) {
  const EnvironmentOverrides environment = git_environment(environ);
  if (!options.jobs) {
    return analyze_in_one_run(repo_path, identity_overrides, runner, random, options.progress, environment);
  }
  return analyze_in_jobs(repo_path, identity_overrides, runner, random, options, environment);
}

}  // namespace kv
