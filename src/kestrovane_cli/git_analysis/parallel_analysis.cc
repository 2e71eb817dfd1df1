/*
 * Counts contributions across a repository. It lists the commits once or takes a kept listing, and
 * reads the commits the cache holds through one parser. The rest are dealt to worker threads; each
 * runs a git log process fed its SHAs on stdin, into its own parser and splitter. The main thread
 * waits on a condition variable and ticks progress from the parsers' counts, while a mutex guards
 * the running count and the first git and parse failures. The cache's parser and then the workers'
 * parsers, in order, are handed to GitLogParser::finish.
 */
#include "kestrovane_cli/git_analysis/parallel_analysis.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "kestrovane_cli/git_analysis/commit_cache.h"
#include "kestrovane_cli/git_analysis/commit_splitter.h"
#include "kestrovane_cli/git_analysis/dealing.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "kestrovane_cli/git_analysis/git_log_parser.h"
#include "kestrovane_cli/git_analysis/helper_thread.h"
#include "kestrovane_cli/git_analysis/progress_ticker.h"

namespace kv {
namespace {

// Counts the CPUs this process may run on from its affinity mask, and falls back to
// hardware_concurrency when that call fails. Both paths give at least 1, since
// hardware_concurrency may report 0.
std::size_t available_cores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

// The commits of a parallel run, one SHA a line, as git lists them.
struct ListedCommits {
  // Each SHA is followed by '\n'; deal and read_from_cache rely on every line ending that way.
  std::string text;
  std::size_t total = 0;
};

ListedCommits list_commits(const std::filesystem::path& repo_path, ProcessRunner& runner,
                           const EnvironmentOverrides& environment) {
  const std::vector<std::string> command = git_rev_list_command(repo_path);
  ListedCommits listed_commits;
  // A line cut across chunks, kept until the chunk that holds its newline arrives.
  std::string partial;
  const auto take = [&](std::string_view sha) {
    // Empty lines are skipped, and so is the empty partial left when the output ends with a
    // newline.
    if (sha.empty()) return;
    listed_commits.text.append(sha).push_back('\n');
    ++listed_commits.total;
  };
  ProcessResult listed;
  try {
    listed = runner.run(command,
                        [&](std::string_view chunk) {
                          // For example, the chunks "ab\ncd" then "e\n": "ab" is taken, "cd" waits
                          // in partial, then "cde" is taken.
                          for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos;
                               chunk.remove_prefix(end + 1)) {
                            if (partial.empty()) {
                              take(chunk.substr(0, end));
                            } else {
                              partial.append(chunk.substr(0, end));
                              take(partial);
                              partial.clear();
                            }
                          }
                          partial.append(chunk);
                        },
                        {.environment = environment});
  } catch (const ProcessStartError& e) {
    throw AnalysisError(e.what());
  }
  if (failed(listed)) throw AnalysisError(failure_of(command, listed));
  // The last SHA, when git's output does not end in a newline.
  take(partial);
  return listed_commits;
}

// The commits kept as listed from the same ref tips, or else those git
// lists, then kept when the tips stayed where they were.
ListedCommits listing(const std::filesystem::path& repo_path, ProcessRunner& runner,
                      const EnvironmentOverrides& environment, CommitCache* cache, const RefTips* tips) {
  // The listing is filed under the ref tips read before listing, so a hit skips git entirely and
  // counts its lines for the total.
  if (cache != nullptr && tips != nullptr) {
    if (auto kept = cache->listing(tips->before)) {
      ListedCommits listed;
      listed.total = static_cast<std::size_t>(std::count(kept->begin(), kept->end(), '\n'));
      listed.text = std::move(*kept);
      return listed;
    }
  }
  ListedCommits listed = list_commits(repo_path, runner, environment);
  // Kept only if the tips did not move while git listed, so the kept listing matches the tips it
  // is filed under.
  if (cache != nullptr && tips != nullptr && tips->now() == tips->before)
    cache->keep_listing(tips->before, listed.text);
  return listed;
}

// The workers' shares of the listed commits, one SHA a line, each in the
// order of the list; the list itself is released.
std::vector<std::string> deal(ListedCommits& listed, Dealing dealing) {
  // Two passes: the first sums each share's bytes so that each string is reserved once, and the
  // second copies the lines.
  std::vector<std::size_t> sizes(dealing.shares, 0);
  std::size_t at = 0;
  for (std::size_t i = 0; i < listed.total; ++i) {
    // Each line's end lies just past its '\n'; share_of(i) picks the worker for list position i.
    const std::size_t end = listed.text.find('\n', at) + 1;
    sizes[dealing.share_of(i)] += end - at;
    at = end;
  }
  std::vector<std::string> shares(dealing.shares);
  for (std::size_t s = 0; s < shares.size(); ++s) shares[s].reserve(sizes[s]);
  at = 0;
  for (std::size_t i = 0; i < listed.total; ++i) {
    const std::size_t end = listed.text.find('\n', at) + 1;
    shares[dealing.share_of(i)].append(listed.text, at, end - at);
    at = end;
  }
  std::string().swap(listed.text);  // an assignment could keep the capacity
  return shares;
}

// The commits of `listed` that `cache` keeps, fed to `parser` in the order
// of the list; `listed` keeps the others, and `missing` where each of them
// stands in the whole list. A parse error is kept in `parse_failure` with
// its position.
void read_from_cache(CommitCache& cache, ListedCommits& listed, GitLogParser& parser, ListedPositions& found,
                     std::vector<std::uint32_t>& missing,
                     std::optional<std::pair<std::size_t, std::string>>& parse_failure, ProgressTicker& ticker) {
  std::string others;
  std::size_t at = 0;
  cache.start_reading();
  for (std::size_t i = 0; i < listed.total; ++i) {
    const std::size_t end = listed.text.find('\n', at);
    const std::string_view sha = std::string_view(listed.text).substr(at, end - at);
    at = end + 1;
    const auto kept = cache.find(sha);
    if (!kept) {
      others.append(sha).push_back('\n');
      // Its position in the whole list, used later to map a worker's parse failure back to where
      // the single run would report it.
      missing.push_back(static_cast<std::uint32_t>(i));
      continue;
    }
    found.positions.push_back(static_cast<std::uint32_t>(i));
    // After a parse failure, the rest is still split into found and missing, but nothing more is
    // fed to the parser.
    if (parse_failure) continue;
    try {
      parser.feed(*kept);
    } catch (const AnalysisError& e) {
      parse_failure.emplace(i, e.what());
    }
    // Ticks at most at every 4096th list position, and only for a found commit before any parse
    // failure.
    if (i % 4096 == 0) ticker.tick(found.positions.size(), listed.total, false, found.positions.size());
  }
  cache.stop_reading();
  listed.text.swap(others);
  std::string().swap(others);
  // From here listed holds only the missing commits, in list order, and its total counts them.
  listed.total = missing.size();
}

}  // namespace

// Each worker shows its commits with `git log --no-walk=unsorted --stdin`.
std::vector<AuthorStats> analyze_in_jobs(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                         ProcessRunner& runner, Random& random, const AnalysisOptions& options,
                                         const EnvironmentOverrides& environment, CommitCache* cache,
                                         const RefTips* tips) {
  // With no jobs asked there is one worker. Jobs of 0 means every available core. Either way the
  // count is capped at kMostJobs.
  const std::size_t wanted =
      options.jobs ? std::min(*options.jobs == 0 ? available_cores() : *options.jobs, kMostJobs) : 1;
  ListedCommits listed = listing(repo_path, runner, environment, cache, tips);
  ProgressTicker ticker(options.progress);
  const std::uint64_t total = listed.total;
  ticker.tick(0, total, true);
  if (total == 0) return {};

  // What went wrong first; a parse error counts only once its git has ended
  // well, and the one nearest the start of the output is the one reported.
  std::optional<std::pair<std::size_t, std::string>> parse_failure;  // (position, message)
  ListedPositions found;
  GitLogParser from_cache(overrides, &found);
  std::vector<std::uint32_t> missing;
  bool cache_empty = false;
  // With nothing kept, every commit is missing: the list stands as it is.
  if (cache != nullptr && !cache->has_entries()) cache_empty = true;
  if (cache != nullptr && !cache_empty) {
    read_from_cache(*cache, listed, from_cache, found, missing, parse_failure, ticker);
  }
  const std::uint64_t cached = found.positions.size();
  if (cached > 0) ticker.tick(cached, total, true, cached);
  std::vector<GitLogParser*> parts;
  if (cached > 0) parts.push_back(&from_cache);
  // Every commit came from the cache: a parse failure there is reported now, or else the cache's
  // parser alone is finished.
  if (listed.total == 0) {
    if (parse_failure) throw AnalysisError(parse_failure->second);
    ticker.tick(total, total, true, cached);
    return GitLogParser::finish(parts, random);
  }

  // Each worker gets at least min_commits_per_job commits (at least 1). For example, 10 commits
  // with 4 a job and 8 wanted give ceil(10/4) = 3 workers.
  const std::size_t share = std::max<std::size_t>(1, options.min_commits_per_job);
  const std::size_t workers = std::clamp<std::size_t>((listed.total + share - 1) / share, 1, wanted);
  const Dealing dealing = Dealing::over(listed.total, workers);
  std::vector<std::string> given = deal(listed, dealing);

  const std::vector<std::string> command = git_log_worker_command(repo_path);
  // Each worker's parser checks that git lists exactly the commits it was given.
  const std::vector<std::uint32_t>* positions = cache != nullptr && !cache_empty ? &missing : nullptr;
  // Deques, because emplace_back leaves earlier elements in place: each parser keeps a pointer to
  // its DealtShare, and each thread refers to its parser and splitter.
  std::deque<DealtShare> dealt;
  std::deque<GitLogParser> parsers;
  std::deque<CommitSplitter> splitters;
  for (std::size_t w = 0; w < workers; ++w) {
    parsers.emplace_back(overrides, &dealt.emplace_back(given[w], dealing, w, positions));
    splitters.emplace_back([cache](std::string_view sha, std::string_view part) {
      if (cache != nullptr) cache->keep(sha, part);
    });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = workers;
  std::optional<std::string> git_failure;
  StopSignal stop;
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.push_back(helper_thread([&, w] {
        GitLogParser& parser = parsers[w];
        CommitSplitter& splitter = splitters[w];
        std::optional<std::string> parse_error;
        std::optional<std::string> failure;
        try {
          OutputSink sink = feeding(parser, parse_error);
          if (cache != nullptr) {
            sink = [&, parse = std::move(sink)](std::string_view chunk) {
              parse(chunk);
              splitter.feed(chunk);
            };
          }
          const ProcessResult result =
              runner.run(command, sink, {.input = given[w], .environment = environment, .stop = &stop});
          // A worker stopped because another one failed reports no failure of its own.
          if (!result.stopped && failed(result)) failure = failure_of(command, result);
          if (!parse_error) {
            try {
              parser.end_of_output();
              // Runs only when parsing went well, after end_of_output has closed the last commit.
              dealt[w].check_all_listed();
            } catch (const AnalysisError& e) {
              parse_error = e.what();
            }
          }
          // The splitter is finished only for a run that ended well, parsed fully and was not
          // stopped.
          if (!failure && !parse_error && !result.stopped) splitter.finish();
        } catch (const ProcessStartError& e) {
          failure = e.what();
        } catch (const std::exception& e) {
          failure = e.what();
        }
        std::lock_guard lock(mutex);
        // The first git failure wins, and it stops the other workers' processes through the shared
        // StopSignal.
        if (failure && !git_failure) {
          git_failure = failure;
          stop.request();
        } else if (parse_error) {
          // The header that failed is the next one after those read.
          std::size_t position = dealing.position_of(w, parser.commits_read());
          // With a cache read, the worker's position in the missing list is mapped to the whole
          // list; a position past its end becomes total.
          if (positions != nullptr) position = position < missing.size() ? missing[position] : total;
          // The failure nearest the start of the whole output is kept, which matches what the
          // single run reports first.
          if (!parse_failure || position < parse_failure->first) parse_failure.emplace(position, *parse_error);
        }
        --running;
        changed.notify_all();
      }));
    }
    std::unique_lock lock(mutex);
    while (running > 0) {
      // Wakes every 100 ms, or when a worker ends, to tick progress from the parsers' counts plus
      // the cached ones.
      changed.wait_for(lock, std::chrono::milliseconds(100));
      // On a git failure the ticking stops; the loop below then waits for the stopped workers to
      // end.
      if (running == 0 || git_failure) break;
      std::uint64_t read = cached;
      for (const GitLogParser& parser : parsers) read += parser.commits_read();
      lock.unlock();
      ticker.tick(read, total, false, cached);
      lock.lock();
    }
    while (running > 0) changed.wait(lock);
  }
  // A git failure is reported ahead of any parse failure.
  if (git_failure) throw AnalysisError(*git_failure);
  if (parse_failure) throw AnalysisError(parse_failure->second);
  std::vector<std::string>().swap(given);  // all read: the merge gets the room
  ticker.tick(total, total, true, cached);
  for (GitLogParser& parser : parsers) parts.push_back(&parser);
  return GitLogParser::finish(parts, random);
}

}  // namespace kv
