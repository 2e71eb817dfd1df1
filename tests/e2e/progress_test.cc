// The progress line of a long analysis, seen as a person sees it: the real
// executable in a tmux pane, against a git that answers slowly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// The number of commits the git below knows, which may change between runs.
void set_commits(const std::filesystem::path& bin, int commits) {
  write_file(bin / "end", std::to_string(10 + commits));
}

// A git that knows `commits` commits and shows each after a pause; it
// records every command line it is given. With `repository`, it also
// answers what the commit cache asks about that repository, its ref tips
// changing with the number of commits.
std::map<std::string, std::optional<std::string>> slow_git_env(const std::filesystem::path& bin, int commits = 40,
                                                               const std::filesystem::path& repository = {}) {
  set_commits(bin, commits);
  const std::string end = "$(cat '" + (bin / "end").string() + "')";
  const std::string calls = (bin / "calls").string();
  const std::string git_dir = (repository / ".git").string();
  const std::string cache_answers = repository.empty()
                                        ? ""
                                        : "  ' ') echo 'git version 2.99.0' ;;\n"
                                          "  'rev-parse --path-format=absolute') printf '" +
                                              git_dir + "\\n" + git_dir +
                                              "\\nfalse\\n\\n' ;;\n"
                                              "  'config --list') ;;\n"
                                              "  'for-each-ref --format=%(objectname) %(refname)') echo \"c" +
                                              end + " refs/heads/main\" ;;\n";
  write_file(
      bin / "git",
      "#!/bin/sh\n"
      "echo \"$3 $4 $5\" >> '" +
          calls +
          "'\n"
          "commit() { printf '@@COMMIT@@%s|Ann|ann@x.org|2024-03-05T10:00:00+00:00\\n1\\t0\\ta.c\\n\\n' \"$1\"; }\n"
          "case \"$3 $4\" in\n"
          "  'rev-list --all') if [ \"$5\" = --count ]; then echo $((" +
          end +
          " - 10)); exit 0; fi\n"
          "    i=10; while [ $i -lt " +
          end +
          " ]; do echo c$i; i=$((i+1)); done ;;\n"
          "  'log --all') i=10; while [ $i -lt " +
          end +
          " ]; do commit c$i; sleep 0.1; i=$((i+1)); done ;;\n"
          "  'log --no-walk=unsorted') while read sha; do commit $sha; sleep 0.1; done ;;\n" +
          cache_answers + "esac\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  return {{"PATH", bin.string() + ":/usr/bin:/bin"}};
}

class ProgressTest : public CliTest {
 protected:
  ProgressTest() { std::filesystem::create_directories(dir_ / "proj"); }
  ~ProgressTest() override { tmux({"kill-server"}); }

  RunResult tmux(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"-S", (dir_ / "tmux.sock").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/usr/bin/tmux", argv);
  }
  std::string pane() { return tmux({"capture-pane", "-p", "-t", "kv"}).out; }
  // Starts session "kv", `columns` wide, running `line`. The server of a
  // session just killed may still be on its way out: tried again for a while.
  int new_session(const std::string& columns, const std::string& line) {
    int status = 1;
    for (int i = 0; i < 40 && status != 0; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = tmux({"new-session", "-d", "-s", "kv", "-x", columns, "-y", "40", line}).status;
    }
    return status;
  }
  // Waits up to ten seconds for the pane to show `text`.
  std::string pane_when_it_shows(const std::string& text) {
    std::string shown;
    for (int i = 0; i < 200 && shown.find(text) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      shown = pane();
    }
    return shown;
  }
};

TEST_F(ProgressTest, ShowsOnATerminalWhileGitRunsAndLeavesNothingBehind) {
  const auto env = slow_git_env(dir_ / "bin");
  for (const std::string jobs : {"--jobs=2", ""}) {
    std::string line = "env HOME='" + home().string() + "' PATH='" + *env.at("PATH") + "' GIT_CONFIG_NOSYSTEM=1 '" +
                       binary() + "' analyze " + jobs + " '" + (dir_ / "proj").string() + "'; echo EXIT=$?; sleep 60";
    ASSERT_EQ(new_session("250", line), 0);
    const std::string working = pane_when_it_shows("Analyzing history:");
    EXPECT_THAT(working, HasSubstr(" of 40 commits (")) << jobs;
    EXPECT_THAT(working, HasSubstr(" elapsed")) << jobs;
    const std::string done = pane_when_it_shows("EXIT=");
    EXPECT_THAT(done, StartsWith("Analyzed " + (dir_ / "proj").string() + "\n  Ann ")) << jobs;
    EXPECT_THAT(done, HasSubstr("commits=40 ")) << jobs;
    EXPECT_THAT(done, HasSubstr("\nEXIT=0\n")) << jobs;
    EXPECT_THAT(done, Not(HasSubstr("Analyzing"))) << jobs;
    tmux({"kill-session", "-t", "kv"});
  }
}

TEST_F(ProgressTest, SaysHowManyCommitsCameFromTheCache) {
  const auto proj = dir_ / "proj";
  const auto env = slow_git_env(dir_ / "bin", 40, proj);
  // Both runs in one environment: another would be another fingerprint.
  const std::string line = "env HOME='" + home().string() + "' PATH='" + *env.at("PATH") + "' XDG_CACHE_HOME='" +
                           (dir_ / "cache").string() + "' GIT_CONFIG_NOSYSTEM=1 '" + binary() + "' analyze '" +
                           proj.string() + "'; echo EXIT=$?; sleep 60";
  // 40 commits kept by a first run.
  ASSERT_EQ(new_session("250", line), 0);
  ASSERT_THAT(pane_when_it_shows("EXIT="), HasSubstr("\nEXIT=0\n"));
  ASSERT_EQ(tmux({"kill-session", "-t", "kv"}).status, 0);

  // The same git, knowing 20 more.
  set_commits(dir_ / "bin", 60);
  ASSERT_EQ(new_session("250", line), 0);
  EXPECT_THAT(pane_when_it_shows(", 40 from the cache, "), HasSubstr(" of 60 commits ("));
  const std::string done = pane_when_it_shows("EXIT=");
  EXPECT_THAT(done, HasSubstr("commits=60 "));
  EXPECT_THAT(done, HasSubstr("\nEXIT=0\n"));
  EXPECT_THAT(done, Not(HasSubstr("Analyzing")));
  // Only the 20 new commits were shown by git, by one worker.
  EXPECT_THAT(read_file_text(dir_ / "bin" / "calls"), HasSubstr("log --no-walk=unsorted --stdin"));
  tmux({"kill-session", "-t", "kv"});
}

TEST_F(ProgressTest, CtrlCReplacesTheLineWithTheAbortNotice) {
  const auto env = slow_git_env(dir_ / "bin");
  for (const std::string jobs : {"--jobs=2", ""}) {
    // The shell catches the interrupt itself, so that it lives on to show the status.
    std::string line = "trap true INT; env HOME='" + home().string() + "' PATH='" + *env.at("PATH") +
                       "' GIT_CONFIG_NOSYSTEM=1 '" + binary() + "' analyze " + jobs + " '" + (dir_ / "proj").string() +
                       "'; echo EXIT=$?; sleep 60";
    ASSERT_EQ(new_session("250", line), 0);
    ASSERT_THAT(pane_when_it_shows("Analyzing history:"), HasSubstr(" commits (")) << jobs;
    tmux({"send-keys", "-t", "kv", "C-c"});
    const std::string done = pane_when_it_shows("EXIT=");
    EXPECT_THAT(done, StartsWith("Aborted.\nEXIT=1\n")) << jobs;
    EXPECT_THAT(done, Not(HasSubstr("Analyzing"))) << jobs;
    tmux({"kill-session", "-t", "kv"});
  }
}

TEST_F(ProgressTest, FollowsANarrowedWindowAndLeavesNoWrappedLinesBehind) {
  const auto env = slow_git_env(dir_ / "bin", 80);
  const std::string line = "env HOME='" + home().string() + "' PATH='" + *env.at("PATH") + "' GIT_CONFIG_NOSYSTEM=1 '" +
                           binary() + "' analyze '" + (dir_ / "proj").string() + "'; echo EXIT=$?; sleep 60";
  ASSERT_EQ(new_session("120", line), 0);
  ASSERT_THAT(pane_when_it_shows("Analyzing history:"), HasSubstr(" of 80 commits ("));
  ASSERT_EQ(tmux({"resize-window", "-t", "kv", "-x", "36"}).status, 0);
  // Once the narrow line shows, a second more of updates.
  ASSERT_THAT(pane_when_it_shows("/80 ("), HasSubstr("/80 ("));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string narrowed = pane();
  std::vector<std::string> shown;
  std::istringstream rows(narrowed);
  for (std::string row; std::getline(rows, row);) {
    if (!row.empty()) shown.push_back(row);
  }
  ASSERT_EQ(shown.size(), 1u) << narrowed;
  EXPECT_LE(shown[0].size(), 35u);  // the last column stays free
  EXPECT_THAT(shown[0], MatchesRegex("[0-9]+/80 \\([0-9]+%\\), 0:[0-9]+, 0:[0-9]+ left"));

  const std::string done = pane_when_it_shows("EXIT=");
  EXPECT_THAT(done, StartsWith("Analyzed "));  // the results wrap, as any text does
  EXPECT_THAT(done, HasSubstr("\nEXIT=0\n"));
  EXPECT_THAT(done, Not(HasSubstr("/80")));
  tmux({"kill-session", "-t", "kv"});
}

TEST_F(ProgressTest, NothingChangesWhenStandardErrorIsNoTerminal) {
  const auto bin = dir_ / "bin";
  const auto env = slow_git_env(bin);
  const auto single = kestrovane({"analyze", "--no-cache", (dir_ / "proj").string()}, {.env = env});
  EXPECT_EQ(single.status, 0);
  EXPECT_EQ(single.err, "");
  EXPECT_EQ(read_file_text(bin / "calls"), "log --all --numstat\n");  // no count beside it
  const auto jobs = kestrovane({"analyze", "-j", "2", (dir_ / "proj").string()}, {.env = env});
  EXPECT_EQ(jobs.err, "");
  EXPECT_EQ(jobs.out, single.out);
}

}  // namespace
}  // namespace kv::test
