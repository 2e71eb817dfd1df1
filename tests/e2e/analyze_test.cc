// `kestrovane analyze` where only the real executable shows the behaviour:
// git missing from PATH, an interrupt while git runs, a closed standard output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

class AnalyzeTest : public CliTest {
 protected:
  std::filesystem::path repo_path() const { return dir_ / "proj"; }
};

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A stand-in for git on PATH: records that it ran, then behaves as scripted.
std::map<std::string, std::optional<std::string>> fake_git_env(const std::filesystem::path& bin,
                                                               const std::string& script) {
  // The pid file appears whole (renamed into place), so whoever waits for it
  // never reads it half-written.
  const std::string pid_file = (bin / "git.pid").string();
  write_file(bin / "git", "#!/bin/sh\necho $$ > \"" + pid_file + ".new\" && mv \"" + pid_file + ".new\" \"" + pid_file +
                              "\"\n" + script + "\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  return {{"PATH", bin.string() + ":/usr/bin:/bin"}};
}

TEST_F(AnalyzeTest, GitMissingFromPath) {
  std::filesystem::create_directories(dir_ / "empty-bin");
  const auto repo = RepoBuilder(repo_path()).build();
  const auto result = kestrovane({"analyze", repo.string()}, {.env = {{"PATH", (dir_ / "empty-bin").string()}}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Could not analyze " + repo.string() + ": [Errno 2] No such file or directory: 'git'\n");
}

TEST_F(AnalyzeTest, InterruptStopsGitAndPrintsTheAbortNotice) {
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(repo_path());
  const auto result = kestrovane({"analyze", repo_path().string()},
                                 {.env = fake_git_env(bin, "exec sleep 30"), .interrupt_when_exists = bin / "git.pid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "\nAborted.\n");
  const pid_t git_pid = std::stoi(read_file_text(bin / "git.pid"));
  EXPECT_NE(::kill(git_pid, 0), 0) << "git is still running";
}

TEST_F(AnalyzeTest, ClosedStandardOutputIsOneErrorLine) {
  const auto repo = build_example_repo(repo_path());
  const auto result = kestrovane({"analyze", repo.string()}, {.close_stdout = true});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not write to standard output: Bad file descriptor\n");
}

TEST_F(AnalyzeTest, AReaderThatGoesAwayEndsItQuietlyBySigpipeAsGitDoes) {
  const auto repo = build_example_repo(repo_path());
  const auto result = kestrovane({"analyze", repo.string()}, {.stdout_reader_gone = true});
  EXPECT_EQ(result.status, 128 + SIGPIPE);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace kv::test
