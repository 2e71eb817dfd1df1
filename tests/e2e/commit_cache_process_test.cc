// The commit cache with the real executable: runs at once, and runs ended
// by a signal at any moment, never leave a cache that changes a result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::EndsWith;

class CommitCacheProcessTest : public CliTest {
 protected:
  // A history long enough that a cold run takes a while.
  CommitCacheProcessTest() {
    RepoBuilder builder(dir_ / "repo");
    const RepoBuilder::Author people[] = {{"Ann", "ann@x.org"}, {"Bob", "bob@x.org"}, {"Cy", "cy@x.org"}};
    for (int i = 0; i < 3000; ++i) {
      builder.commit(people[i % 3], std::to_string(1700000000 + i * 600) + " +0100");
      builder.set_file("src/f" + std::to_string(i % 40) + ".py", lines(i % 50 + 1, "v" + std::to_string(i)));
      if (i % 7 == 0) builder.set_file("doc/n" + std::to_string(i) + ".md", lines(2));
    }
    repo_ = builder.build();
    uncached_ = analyze({"--no-cache"});
  }
  RunResult analyze(std::vector<std::string> options, RunOptions run = {}) {
    if (path_) run.env["PATH"] = *path_;
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(repo_.string());
    return kestrovane(args, std::move(run));
  }
  std::filesystem::path cache_dir() const { return home() / ".cache" / "kestrovane"; }
  // A run with the cache that gives what the uncached run gave.
  void expect_uncached_result(const std::vector<std::string>& options, const std::string& when) {
    const RunResult result = analyze(options);
    EXPECT_EQ(result.status, 0) << when;
    EXPECT_EQ(result.err, "") << when;
    EXPECT_EQ(result.out, uncached_.out) << when;
  }

  std::filesystem::path repo_;
  RunResult uncached_;
  std::optional<std::string> path_;  // where git is found, when not the usual place
};

TEST_F(CommitCacheProcessTest, TwoRunsAtOnceBothSucceedWithTheSameResult) {
  ASSERT_EQ(uncached_.status, 0) << uncached_.err;
  // On an empty cache both create it; then both read it.
  for (const char* round : {"cold", "warm"}) {
    const std::vector<std::string> modes[] = {{}, {"--jobs", "2"}};
    RunResult results[2];
    {
      std::jthread first([&] { results[0] = analyze(modes[0]); });
      std::jthread second([&] { results[1] = analyze(modes[1]); });
    }
    for (const RunResult& result : results) {
      EXPECT_EQ(result.status, 0) << round;
      EXPECT_EQ(result.err, "") << round;
      EXPECT_EQ(result.out, uncached_.out) << round;
    }
  }
}

TEST_F(CommitCacheProcessTest, KilledAtAnyMomentTheNextRunGivesTheUncachedResult) {
  ASSERT_EQ(uncached_.status, 0) << uncached_.err;
  const auto database = cache_dir() / "commits.sqlite3";
  // From now on git's output comes slowly, byte for byte, so that a run
  // keeps what it reads for a good while after its database is ready.
  write_file(dir_ / "bin/git",
             "#!/bin/sh\n/usr/bin/git \"$@\" | perl -e 'while (sysread(STDIN, $b, 4096)) { syswrite(STDOUT, $b); "
             "select(undef, undef, undef, 0.02) }'\n");
  std::filesystem::permissions(dir_ / "bin/git", std::filesystem::perms::owner_all);
  path_ = (dir_ / "bin").string() + ":/usr/bin:/bin";
  std::optional<std::chrono::steady_clock::time_point> ready;
  const auto kept_for_a_while = [&] {
    if (!std::filesystem::exists(database.string() + "-wal")) return false;
    if (!ready) ready = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - *ready > std::chrono::milliseconds(200);
  };
  const struct {
    const char* moment;
    std::vector<std::string> options;
    std::function<bool()> when;
  } moments[] = {
      {"as the database appears", {}, [&] { return std::filesystem::exists(database); }},
      {"as its log of writes appears", {}, [&] { return std::filesystem::exists(database.string() + "-wal"); }},
      {"while keeping", {}, kept_for_a_while},
      {"while keeping in jobs", {"--jobs", "2"}, kept_for_a_while},
  };
  for (const auto& m : moments) {
    std::filesystem::remove_all(cache_dir());
    ready.reset();
    const RunResult killed = analyze(m.options, {.interrupt_when = m.when, .interrupt_signal = SIGKILL});
    EXPECT_EQ(killed.status, 128 + SIGKILL) << m.moment;
    expect_uncached_result({}, std::string("after a kill ") + m.moment);
    expect_uncached_result({"--jobs", "2"}, std::string("twice after a kill ") + m.moment);
  }
}

TEST_F(CommitCacheProcessTest, InterruptedItGivesTheAbortNoticeAndTheNextRunTheUncachedResult) {
  ASSERT_EQ(uncached_.status, 0) << uncached_.err;
  const auto wal = cache_dir() / "commits.sqlite3-wal";
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--jobs", "2"}}) {
    std::filesystem::remove_all(cache_dir());
    const RunResult interrupted = analyze(options, {.interrupt_when = [&] {
                                            std::error_code error;
                                            return std::filesystem::file_size(wal, error) > 0 && !error;
                                          }});
    EXPECT_EQ(interrupted.status, 1);
    EXPECT_EQ(interrupted.out, "");
    EXPECT_THAT(interrupted.err, EndsWith("Aborted.\n"));
    expect_uncached_result({}, "after an interrupt");
  }
}

}  // namespace
}  // namespace kv::test
