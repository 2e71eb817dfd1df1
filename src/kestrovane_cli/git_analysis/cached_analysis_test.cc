// An analysis that reads commits from the cache gives exactly what one
// without it gives, whatever part of the history was kept and however many
// jobs show the rest. A fake git serves generated histories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/commit_splitter.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "testing/generated_history.h"
#include "testing/harness.h"

namespace kv {
namespace {

using test::describe;
using test::generated_history;
using test::HistoryGit;
using test::LoggedCommit;

std::string analyzed(test::FakeGit& git, std::optional<std::size_t> jobs,
                     const std::optional<CommitCacheSettings>& cache) {
  IdentityMap overrides;
  overrides.set("cy@x.org", "cy-gh");
  Random random(99);
  return describe(
      analyze_repo("/repo", &overrides, git, random, {.jobs = jobs, .min_commits_per_job = 1, .cache = cache}));
}

TEST(CachedAnalysis, GivesExactlyWhatARunWithoutTheCacheGives) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    const auto history = generated_history(seed, seed <= 10 ? seed * 9 % 50 + 1 : seed * 40);
    HistoryGit whole(history);
    const std::string expected = analyzed(whole, std::nullopt, std::nullopt);
    ASSERT_FALSE(expected.empty());

    // What was kept: nothing, all of it, a random part, or all but the newest
    // commits (a history that grew since).
    std::mt19937 random(seed);
    std::vector<LoggedCommit> part, older;
    for (const auto& commit : history) {
      if (random() % 3 != 0) part.push_back(commit);
    }
    older.assign(history.begin() + static_cast<std::ptrdiff_t>(history.size() / 3), history.end());
    for (const std::optional<std::size_t> jobs : {std::optional<std::size_t>(), std::optional<std::size_t>(3)}) {
      const std::string label = "seed " + std::to_string(seed) + (jobs ? ", jobs" : "");
      for (const std::vector<LoggedCommit>* kept :
           std::array<const std::vector<LoggedCommit>*, 3>{&history, &part, &older}) {
        test::TempDir dir;
        // Each history has tips of its own.
        const auto settings = [&](const std::vector<LoggedCommit>& listed) {
          return CommitCacheSettings{.directory = dir.path() / "cache",
                                     .fingerprint = "f",
                                     .tips = test::git_log(listed)};
        };
        HistoryGit before(*kept);
        analyzed(before, jobs, settings(*kept));
        HistoryGit now(history);
        EXPECT_EQ(analyzed(now, jobs, settings(history)), expected) << label << ", kept " << kept->size();
        // And read again, all from the cache, the list of commits too.
        HistoryGit again(history);
        EXPECT_EQ(analyzed(again, jobs, settings(history)), expected) << label;
        EXPECT_EQ(again.commands, std::vector<std::vector<std::string>>{}) << label;
      }
    }
  }
}

TEST(CachedAnalysis, AnEmptyCacheMakesTheSingleRunAndKeepsWhatItRead) {
  HistoryGit git(generated_history(3, 30));
  test::TempDir dir;
  const CommitCacheSettings cache{.directory = dir.path() / "cache", .fingerprint = "f"};
  const std::string first = analyzed(git, std::nullopt, cache);
  EXPECT_EQ(git.commands, std::vector<std::vector<std::string>>{git_log_command("/repo")});

  // Another fingerprint: nothing kept under it, so the single run again.
  HistoryGit changed(generated_history(3, 30));
  EXPECT_EQ(analyzed(changed, std::nullopt, CommitCacheSettings{.directory = dir.path() / "cache", .fingerprint = "g"}),
            first);
  EXPECT_EQ(changed.commands, std::vector<std::vector<std::string>>{git_log_command("/repo")});
}

TEST(CachedAnalysis, AFailedRunKeepsNoPartGitMayHaveCutShort) {
  const auto history = generated_history(4, 20);
  test::TempDir dir;
  const CommitCacheSettings cache{.directory = dir.path() / "cache", .fingerprint = "f"};
  HistoryGit failing(history);
  failing.term_signal = 9;
  EXPECT_THROW(analyzed(failing, std::nullopt, cache), AnalysisError);
  // What was kept is whole: the next run gives what a run without the cache gives.
  HistoryGit whole(history);
  const std::string expected = analyzed(whole, std::nullopt, std::nullopt);
  HistoryGit next(history);
  EXPECT_EQ(analyzed(next, std::nullopt, cache), expected);
}

TEST(CommitSplitter, CutsTheOutputIntoEachCommitsPartHoweverItArrives) {
  const std::string log =
      "\n" + test::git_log({{"a1", "Ann", "ann@x.org", "2024-01-01T00:00:00Z", {"1\t2\tsrc/a.c", "3\t4\tb.py"}},
                            {"b2", "Bob", "bob@x.org", "2024-01-02T00:00:00Z", {}},
                            {"c3", "Cy", "cy@x.org", "2024-01-03T00:00:00Z", {"5\t0\t@@COMMIT@@.c"}}});
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"a1", "@@COMMIT@@a1|Ann|ann@x.org|2024-01-01T00:00:00Z\n1\t2\tsrc/a.c\n3\t4\tb.py\n\n"},
      {"b2", "@@COMMIT@@b2|Bob|bob@x.org|2024-01-02T00:00:00Z\n"},
      {"c3", "@@COMMIT@@c3|Cy|cy@x.org|2024-01-03T00:00:00Z\n5\t0\t@@COMMIT@@.c\n"},
  };
  for (std::size_t piece = 1; piece <= log.size(); ++piece) {
    std::vector<std::pair<std::string, std::string>> kept;
    CommitSplitter splitter([&](std::string_view sha, std::string_view part) { kept.emplace_back(sha, part); });
    for (std::size_t at = 0; at < log.size(); at += piece) splitter.feed(std::string_view(log).substr(at, piece));
    EXPECT_EQ(kept, std::vector(parts.begin(), parts.end() - 1)) << piece;  // the last only once git ended well
    splitter.finish();
    EXPECT_EQ(kept, parts) << piece;
  }
}

}  // namespace
}  // namespace kv
