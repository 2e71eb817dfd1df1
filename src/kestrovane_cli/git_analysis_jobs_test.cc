// The parallel analysis gives exactly what the single run gives, and fails
// the way it fails. A fake git serves generated histories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/git_command.h"
#include "testing/fake_git.h"
#include "testing/generated_history.h"
#include "testing/git_log_writer.h"

namespace kv {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

using test::describe;
using test::FakeGit;
using test::generated_history;
using test::HistoryGit;
using test::git_log;
using test::LoggedCommit;
using Fault = FakeGit::Fault;

// The analysis ran only the commands it is meant to run, and each worker the worker's.
void expect_known_commands(const FakeGit& git) {
  // Passes only if every command the fake git saw is one of these four, and the worker command ran
  // once per worker started.
  const auto worker = git_log_worker_command("/repo");
  const std::vector<std::vector<std::string>> known = {git_log_command("/repo"),
                                                       git_rev_list_command("/repo"),
                                                       worker,
                                                       {"git", "-C", "/repo", "rev-list", "--all", "--count"}};
  for (const auto& command : git.commands) EXPECT_THAT(known, Contains(command));
  EXPECT_EQ(static_cast<std::size_t>(std::count(git.commands.begin(), git.commands.end(), worker)),
            git.workers_started.load());
}

// A fixed seed keeps sampling the same in every run compared. One commit a job spreads even short
// histories over all the jobs asked.
std::string analyzed(FakeGit& git, std::optional<std::size_t> jobs, const IdentityMap* overrides = nullptr) {
  Random random(99);
  std::string text = describe(analyze_repo("/repo", overrides, git, random, {.jobs = jobs, .min_commits_per_job = 1}));
  expect_known_commands(git);
  return text;
}

TEST(ParallelAnalysis, GivesExactlyWhatTheSingleRunGives) {
  IdentityMap overrides;
  overrides.set("cy@x.org", "cy-gh");
  for (unsigned seed = 1; seed <= 14; ++seed) {
    // Long enough, at the end, for runs of many neighbours to each worker.
    const std::size_t size = seed <= 12 ? seed * 7 % 60 + 1 : seed * 50;
    HistoryGit git(generated_history(seed, size));
    const std::string single = analyzed(git, std::nullopt, &overrides);
    // A history with no authors would make every comparison below pass without testing anything.
    ASSERT_FALSE(single.empty());
    for (std::size_t jobs = 2; jobs <= 8; ++jobs) {
      EXPECT_EQ(analyzed(git, jobs, &overrides), single) << "seed " << seed << ", " << jobs << " jobs";
    }
  }
}

TEST(ParallelAnalysis, DealsTheCommitsOutEvenlyAndStartsNoIdleWorkers) {
  HistoryGit git(generated_history(5, 10));
  Random random(1);
  analyze_repo("/repo", nullptr, git, random, {.jobs = 3, .min_commits_per_job = 1});
  // Sorted, since workers start in no set order.
  std::sort(git.inputs.begin(), git.inputs.end());
  // Turns forward, then backward: 0 1 2 2 1 0 0 1 2 2.
  EXPECT_EQ(git.inputs, (std::vector<std::vector<std::size_t>>{{0, 5, 6}, {1, 4, 7}, {2, 3, 8, 9}}));

  // Sixteen rounds: 100 commits to two workers go in runs of four.
  HistoryGit runs(generated_history(5, 100));
  // Dealt in runs of four turning 0 1 1 0, the 25 runs give the first worker 13 of them, 52
  // commits: first 0 to 3, then 12 to 19.
  analyze_repo("/repo", nullptr, runs, random, {.jobs = 2, .min_commits_per_job = 1});
  std::sort(runs.inputs.begin(), runs.inputs.end());
  ASSERT_EQ(runs.inputs.size(), 2u);
  EXPECT_EQ(runs.inputs[0].size(), 52u);
  EXPECT_EQ(std::vector<std::size_t>(runs.inputs[0].begin(), runs.inputs[0].begin() + 12),
            (std::vector<std::size_t>{0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19}));

  // Four commits a worker at least: 10 commits fill three.
  HistoryGit few(generated_history(5, 10));
  analyze_repo("/repo", nullptr, few, random, {.jobs = 8, .min_commits_per_job = 4});
  // The worker count is ceil(10 / 4) = 3, well under the 8 asked.
  EXPECT_EQ(few.workers_started, 3u);

  HistoryGit none({});
  EXPECT_TRUE(analyze_repo("/repo", nullptr, none, random, {.jobs = 4}).empty());
  // An empty listing returns before any worker starts.
  EXPECT_EQ(none.workers_started, 0u);
}

TEST(ParallelAnalysis, AnyGitFailingFailsTheAnalysisAndStopsTheOthers) {
  const std::string worker =
      "Command git -C /repo log --no-walk=unsorted --stdin --numstat "
      "'--pretty=format:@@COMMIT@@%H|%an|%ae|%aI' ";
  struct Case {
    Fault fault;
    std::string message;
  };
  const Case cases[] = {
      {Fault::kExitStatus, worker + "returned non-zero exit status 1."},
      {Fault::kSignal, worker + "was ended by signal 9."},
      {Fault::kStartFailure, "[Errno 11] Resource temporarily unavailable: 'git'"},
  };
  for (const auto& c : cases) {
    HistoryGit git(generated_history(3, 40));
    // The middle worker fails while the other two hang, so the analysis can end only if that
    // failure stops them both.
    git.worker_faults = {Fault::kHangUntilStopped, c.fault, Fault::kHangUntilStopped};
    // A start failure's message comes through unchanged; the other faults name the worker command.
    EXPECT_THAT([&] { analyzed(git, 3); }, ThrowsMessage<AnalysisError>(Eq(c.message)));
    EXPECT_EQ(git.workers_stopped, 2);
  }
  HistoryGit git(generated_history(3, 40));
  // A failing listing fails the analysis before anything is dealt.
  git.list_exit_status = 128;
  EXPECT_THAT([&] { analyzed(git, 2); },
              ::testing::ThrowsMessage<AnalysisError>("Command git -C /repo rev-list --all returned non-zero exit "
                                                      "status 128."));
}

TEST(ParallelAnalysis, ParseFailureIsTheOneTheSingleRunReports) {
  auto history = generated_history(4, 30);
  // Two bad dates, at positions 11 and 17; every job count must report the earlier one, as the
  // single run does.
  history[11].date = "yesterday";
  history[17].date = "2024-02-30T00:00:00Z";
  HistoryGit git(history);
  std::string single;
  try {
    analyzed(git, std::nullopt);
  } catch (const AnalysisError& e) {
    single = e.what();
  }
  // Confirms that the single run stops at the earlier bad date.
  ASSERT_THAT(single, HasSubstr("'yesterday'"));
  for (std::size_t jobs = 2; jobs <= 8; ++jobs) {
    EXPECT_THAT([&] { analyzed(git, jobs); }, ::testing::ThrowsMessage<AnalysisError>(single)) << jobs;
  }
}

TEST(ParallelAnalysis, OutputInAnotherEncodingFailsAsTheSingleRunFails) {
  HistoryGit git(generated_history(2, 20));
  // The single run's message must come back the same whichever worker meets the output first.
  git.utf16 = true;
  std::string single;
  try {
    analyzed(git, std::nullopt);
  } catch (const AnalysisError& e) {
    single = e.what();
  }
  ASSERT_THAT(single, HasSubstr("git's output does not begin with a commit header: "));
  for (std::size_t jobs = 2; jobs <= 4; ++jobs) {
    EXPECT_THAT([&] { analyzed(git, jobs); }, ThrowsMessage<AnalysisError>(single)) << jobs;
  }
}

// Records every update.
class RecordedProgress : public AnalysisProgress {
 public:
  // Only read and total are kept; the cached count is ignored.
  void update(std::uint64_t read, std::optional<std::uint64_t> total, std::uint64_t) override {
    updates.emplace_back(read, total);
  }
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> updates;
};

TEST(ParallelAnalysis, ReportsProgressAgainstTheListedTotal) {
  HistoryGit git(generated_history(6, 25));
  RecordedProgress progress;
  Random random(1);
  analyze_repo("/repo", nullptr, git, random, {.jobs = 2, .min_commits_per_job = 1, .progress = &progress});
  ASSERT_GE(progress.updates.size(), 2u);
  // The first update is the forced tick before any commit is read, and the last is the forced tick
  // after all of them are.
  EXPECT_EQ(progress.updates.front(), std::make_pair(std::uint64_t{0}, std::optional<std::uint64_t>(25)));
  EXPECT_EQ(progress.updates.back(), std::make_pair(std::uint64_t{25}, std::optional<std::uint64_t>(25)));
}

TEST(SingleRun, CountsTheCommitsBesideItOnlyForAProgressSink) {
  HistoryGit quiet(generated_history(6, 25));
  Random random(1);
  analyze_repo("/repo", nullptr, quiet, random);
  // Without a progress sink, no counting command runs and no workers start.
  EXPECT_EQ(quiet.counts, 0);
  EXPECT_EQ(quiet.workers_started, 0u);

  HistoryGit shown(generated_history(6, 25));
  RecordedProgress progress;
  Random same_seed(99);
  // Same seed as analyzed, so both runs sample alike and only the progress sink differs.
  EXPECT_EQ(describe(analyze_repo("/repo", nullptr, shown, same_seed, {.progress = &progress})),
            analyzed(quiet, std::nullopt));
  EXPECT_EQ(shown.counts, 1);
  EXPECT_EQ(shown.workers_started, 0u);
}

}  // namespace
}  // namespace kv
