// The parallel analysis gives exactly what the single run gives, and fails
// the way it fails. A fake git serves generated histories.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <map>
#include <mutex>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/git_command.h"

namespace kv {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

struct Commit {
  std::string sha, name, email, date;
  std::vector<std::string> numstat;
};

// Everything a record holds, timestamps as text.
std::string describe(const std::vector<AuthorStats>& records) {
  std::string text;
  for (const auto& a : records) {
    text += *a.author_email + " handle=" + a.github_handle.value_or("-") + (a.github_handle_resolved ? "*" : "") +
            " commits=" + std::to_string(a.commit_count) + " +" + std::to_string(a.lines_added) + "/-" +
            std::to_string(a.lines_removed) + " first=" + *a.first_commit_sha + "@" + a.first_commit_at->text +
            " last=" + *a.last_commit_sha + "@" + a.last_commit_at->text + " samples=";
    for (const auto& s : a.sample_commits) text += s.sha + "@" + s.at + ",";
    text += " languages=";
    for (const auto& [language, lines] : a.language_breakdown) text += language + ":" + std::to_string(lines) + ",";
    text += "\n";
  }
  return text;
}

// What git prints for these commits, in this order.
std::string log_of(const std::vector<const Commit*>& commits) {
  std::string out;
  bool after_numstat = false;
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (i > 0) out += after_numstat ? "\n\n" : "\n";
    const Commit& c = *commits[i];
    out += "@@COMMIT@@" + c.sha + "|" + c.name + "|" + c.email + "|" + c.date;
    for (const auto& line : c.numstat) out += "\n" + line;
    after_numstat = !c.numstat.empty();
  }
  return out;
}

// Hands `text` to `sink` in pieces of varying size.
void feed_in_pieces(const std::string& text, const OutputSink& sink, std::size_t seed) {
  std::size_t pos = 0;
  for (std::size_t step = seed % 7 + 1; pos < text.size(); step = step * 5 % 97 + 1) {
    sink(std::string_view(text).substr(pos, step));
    pos += step;
  }
}

enum class Fault { kNone, kExitStatus, kSignal, kStartFailure, kHangUntilStopped };

// A git that knows one history: the single run, the commit list and the
// workers' runs. Worker runs may be given faults, by the order they start.
class FakeGit : public ProcessRunner {
 public:
  explicit FakeGit(std::vector<Commit> history) : history_(std::move(history)) {}

  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const EnvironmentOverrides&) override {
    if (std::find(argv.begin(), argv.end(), "rev-list") != argv.end()) {
      if (list_fault_) return {.exit_status = 128};
      std::string out;
      for (const auto& c : history_) out += c.sha + "\n";
      feed_in_pieces(out, on_stdout, 3);
      return {};
    }
    std::vector<const Commit*> all;
    for (const auto& c : history_) all.push_back(&c);
    feed_in_pieces(encoded(log_of(all)), on_stdout, 1);
    return {};
  }

  ProcessResult run_piped(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                          const PipedRun& how) override {
    if (argv == std::vector<std::string>{"git", "-C", "/repo", "rev-list", "--all", "--count"}) {
      ++counts_;
      on_stdout(std::to_string(history_.size()) + "\n");
      return {};
    }
    EXPECT_EQ(argv, git_log_worker_command("/repo"));
    const std::size_t index = started_.fetch_add(1);
    const Fault fault = index < faults_.size() ? faults_[index] : Fault::kNone;
    if (fault == Fault::kStartFailure) throw ProcessStartError("[Errno 11] Resource temporarily unavailable: 'git'");
    if (fault == Fault::kHangUntilStopped) {
      struct pollfd stop = {how.stop->fd(), POLLIN, 0};
      ::poll(&stop, 1, 10000);
      ++stopped_;
      return {.exit_status = 0, .term_signal = 9, .stopped = true};
    }
    std::vector<const Commit*> shown;
    std::vector<std::size_t> given;
    std::string_view input = *how.input;
    for (std::size_t end; (end = input.find('\n')) != std::string_view::npos; input.remove_prefix(end + 1)) {
      for (std::size_t i = 0; i < history_.size(); ++i) {
        if (history_[i].sha == input.substr(0, end)) {
          shown.push_back(&history_[i]);
          given.push_back(i);
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      inputs_.push_back(std::move(given));
    }
    feed_in_pieces(encoded(log_of(shown)), on_stdout, index + 2);
    if (fault == Fault::kExitStatus) return {.exit_status = 1};
    if (fault == Fault::kSignal) return {.term_signal = 9};
    return {};
  }

  std::vector<Fault> faults_;
  bool list_fault_ = false;
  bool utf16_ = false;  // the formatted output in UTF-16, as a configuration can ask
  std::atomic<std::size_t> started_{0};
  std::atomic<int> stopped_{0};
  std::atomic<int> counts_{0};  // runs of rev-list --count
  std::mutex mutex_;
  std::vector<std::vector<std::size_t>> inputs_;  // positions of the commits given to each worker that ran

 private:
  std::string encoded(const std::string& log) const {
    if (!utf16_) return log;
    std::string out = "\xFF\xFE";
    for (const char c : log) out += std::string{c, '\0'};
    return out;
  }

  std::vector<Commit> history_;
};

// A history with merges, equal instants in other offsets, names changing
// between commits, addresses differing in case, renames, binaries,
// excluded paths and odd zones.
std::vector<Commit> generated_history(unsigned seed, std::size_t size) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::pair<std::string, std::string>> people = {
      {"Ann", "ann@x.org"},           {"Ann B.", "ann@x.org"},
      {"ANN", "Ann@x.org"},           {"Octo", "7+octo@users.noreply.github.com"},
      {"Bob | Builder", "bob@x.org"}, {"Cy", "cy@x.org"},
      {"Dee", "dee@x.org"},           {"Eve", "eve@x.org"},
  };
  // The same instants, written in several offsets.
  const std::vector<std::string> dates = {
      "2024-03-05T14:00:00+01:00", "2024-03-05T13:00:00+00:00", "2024-03-05T15:00:00+02:00",
      "2024-03-06T10:00:00-05:00", "2024-03-06T15:00:00+00:00", "2024-03-07T09:30:00+05:30",
      "2024-03-08T00:00:00+24:00", "2024-03-07T00:00:00+00:00", "2023-01-01T00:00:00Z",
  };
  const std::vector<std::string> paths = {
      "src/a.py",          "src/b.rs",       "a.py => b.py", "src/{a.py => b.py}",  "logo.png",       "vendor/x/lib.go",
      "package-lock.json", "docs/README.md", "Makefile",     "\"caf\\303\\251.c\"", "web/app.min.js", "web/app.ts",
      "build/out.c",       "x.yml",          "lib/util.h",
  };
  std::vector<Commit> history;
  for (std::size_t i = 0; i < size; ++i) {
    Commit c;
    char sha[64];
    std::snprintf(sha, sizeof sha, "%08zx%032x", i, seed);
    c.sha = sha;
    std::tie(c.name, c.email) = people[pick(people.size())];
    c.date = dates[pick(dates.size())];
    if (pick(6) != 0) {  // else a merge or an empty commit: no numstat lines
      for (std::size_t n = 1 + pick(4); n > 0; --n) {
        const std::string& path = paths[pick(paths.size())];
        const bool binary = path == "logo.png";
        c.numstat.push_back(binary ? "-\t-\t" + path
                                   : std::to_string(pick(50)) + "\t" + std::to_string(pick(20)) + "\t" + path);
      }
    }
    history.push_back(std::move(c));
  }
  return history;
}

std::string analyzed(FakeGit& git, std::optional<std::size_t> jobs, const IdentityMap* overrides = nullptr) {
  Random random(99);
  return describe(analyze_repo("/repo", overrides, git, random, {.jobs = jobs, .min_commits_per_job = 1}));
}

TEST(ParallelAnalysis, GivesExactlyWhatTheSingleRunGives) {
  IdentityMap overrides;
  overrides.set("cy@x.org", "cy-gh");
  for (unsigned seed = 1; seed <= 14; ++seed) {
    // Long enough, at the end, for runs of many neighbours to each worker.
    const std::size_t size = seed <= 12 ? seed * 7 % 60 + 1 : seed * 50;
    FakeGit git(generated_history(seed, size));
    const std::string single = analyzed(git, std::nullopt, &overrides);
    ASSERT_FALSE(single.empty());
    for (std::size_t jobs = 2; jobs <= 8; ++jobs) {
      EXPECT_EQ(analyzed(git, jobs, &overrides), single) << "seed " << seed << ", " << jobs << " jobs";
    }
  }
}

TEST(ParallelAnalysis, DealsTheCommitsOutEvenlyAndStartsNoIdleWorkers) {
  FakeGit git(generated_history(5, 10));
  Random random(1);
  analyze_repo("/repo", nullptr, git, random, {.jobs = 3, .min_commits_per_job = 1});
  std::sort(git.inputs_.begin(), git.inputs_.end());
  // Turns forward, then backward: 0 1 2 2 1 0 0 1 2 2.
  EXPECT_EQ(git.inputs_, (std::vector<std::vector<std::size_t>>{{0, 5, 6}, {1, 4, 7}, {2, 3, 8, 9}}));

  // Sixteen rounds: 100 commits to two workers go in runs of four.
  FakeGit runs(generated_history(5, 100));
  analyze_repo("/repo", nullptr, runs, random, {.jobs = 2, .min_commits_per_job = 1});
  std::sort(runs.inputs_.begin(), runs.inputs_.end());
  ASSERT_EQ(runs.inputs_.size(), 2u);
  EXPECT_EQ(runs.inputs_[0].size(), 52u);
  EXPECT_EQ(std::vector<std::size_t>(runs.inputs_[0].begin(), runs.inputs_[0].begin() + 12),
            (std::vector<std::size_t>{0, 1, 2, 3, 12, 13, 14, 15, 16, 17, 18, 19}));

  // Four commits a worker at least: 10 commits fill three.
  FakeGit few(generated_history(5, 10));
  analyze_repo("/repo", nullptr, few, random, {.jobs = 8, .min_commits_per_job = 4});
  EXPECT_EQ(few.started_, 3u);

  FakeGit none({});
  EXPECT_TRUE(analyze_repo("/repo", nullptr, none, random, {.jobs = 4}).empty());
  EXPECT_EQ(none.started_, 0u);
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
    FakeGit git(generated_history(3, 40));
    git.faults_ = {Fault::kHangUntilStopped, c.fault, Fault::kHangUntilStopped};
    EXPECT_THAT([&] { analyzed(git, 3); }, ThrowsMessage<AnalysisError>(Eq(c.message)));
    EXPECT_EQ(git.stopped_, 2);
  }
  FakeGit git(generated_history(3, 40));
  git.list_fault_ = true;
  EXPECT_THAT([&] { analyzed(git, 2); },
              ::testing::ThrowsMessage<AnalysisError>("Command git -C /repo rev-list --all returned non-zero exit "
                                                      "status 128."));
}

TEST(ParallelAnalysis, ParseFailureIsTheOneTheSingleRunReports) {
  auto history = generated_history(4, 30);
  history[11].date = "yesterday";
  history[17].date = "2024-02-30T00:00:00Z";
  FakeGit git(history);
  std::string single;
  try {
    analyzed(git, std::nullopt);
  } catch (const AnalysisError& e) {
    single = e.what();
  }
  ASSERT_THAT(single, HasSubstr("'yesterday'"));
  for (std::size_t jobs = 2; jobs <= 8; ++jobs) {
    EXPECT_THAT([&] { analyzed(git, jobs); }, ::testing::ThrowsMessage<AnalysisError>(single)) << jobs;
  }
}

TEST(ParallelAnalysis, OutputInAnotherEncodingFailsAsTheSingleRunFails) {
  FakeGit git(generated_history(2, 20));
  git.utf16_ = true;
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
  void update(std::uint64_t read, std::optional<std::uint64_t> total) override { updates.emplace_back(read, total); }
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> updates;
};

TEST(ParallelAnalysis, ReportsProgressAgainstTheListedTotal) {
  FakeGit git(generated_history(6, 25));
  RecordedProgress progress;
  Random random(1);
  analyze_repo("/repo", nullptr, git, random, {.jobs = 2, .min_commits_per_job = 1, .progress = &progress});
  ASSERT_GE(progress.updates.size(), 2u);
  EXPECT_EQ(progress.updates.front(), std::make_pair(std::uint64_t{0}, std::optional<std::uint64_t>(25)));
  EXPECT_EQ(progress.updates.back(), std::make_pair(std::uint64_t{25}, std::optional<std::uint64_t>(25)));
}

TEST(SingleRun, CountsTheCommitsBesideItOnlyForAProgressSink) {
  FakeGit quiet(generated_history(6, 25));
  Random random(1);
  analyze_repo("/repo", nullptr, quiet, random);
  EXPECT_EQ(quiet.counts_, 0);
  EXPECT_EQ(quiet.started_, 0u);

  FakeGit shown(generated_history(6, 25));
  RecordedProgress progress;
  Random same_seed(99);
  EXPECT_EQ(describe(analyze_repo("/repo", nullptr, shown, same_seed, {.progress = &progress})),
            analyzed(quiet, std::nullopt));
  EXPECT_EQ(shown.counts_, 1);
  EXPECT_EQ(shown.started_, 0u);
}

}  // namespace
}  // namespace kv
