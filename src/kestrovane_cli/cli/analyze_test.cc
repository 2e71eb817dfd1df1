// `kestrovane analyze`, run in-process over a recorded git log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json_text.h"
#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kOcto = "123+octo-dev@users.noreply.github.com";

TEST(AnalyzeCommand, PrintsAuthorsByLinesAddedThenTheDisclosure) {
  InProcessCli cli;
  cli.git.log = log_entry("c3", "octo-dev", kOcto, "2024-06-01T10:00:00+02:00", {"30\t2\tapp.py", "5\t0\tREADME.md"}) +
                log_entry("c2", "Local User", "local@example.com", "2024-04-09T23:30:00-05:00", {"2\t1\trun.sh"}) +
                log_entry("c1", "octo-dev", kOcto, "2024-03-05T10:00:00+01:00", {"4\t0\tapp.py"});
  const std::string repo = cli.repo().string();
  const auto result = cli.run({"analyze", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out,
              StartsWith("Analyzed " + repo + "\n" +
                         "  octo-dev                       commits=2     +39/-2 [2024-03-05 .. 2024-06-01]\n"
                         "    Python (36), Markdown (5)\n"
                         "  Local User                     commits=1     +2/-1 [2024-04-09 .. 2024-04-09]\n"
                         "    unresolved: 'Local User' is git's free-text author name, not a verified GitHub handle "
                         "\u2014 only shown here, never trusted for grading.\n"
                         "    Shell (3)\n"
                         "\n"
                         "1 author(s) shown above with an unresolved name. Run `kestrovane identity map " +
                         repo + "` to map them to one of your verified GitHub handles.\n\nsending: 2 author(s), "));
  EXPECT_THAT(result.out, HasSubstr("\nNOT sending: file contents, commit messages, diffs, or raw file paths.\n"));
  ASSERT_EQ(cli.git.commands.size(), 1u);
  EXPECT_THAT(cli.git.commands[0], ElementsAre("git", "-C", repo, "log", "--all", "--numstat", StartsWith("--pretty")));
}

TEST(AnalyzeCommand, FailuresOfGitOrItsLogEndTheCommand) {
  struct Case {
    const char* name;
    std::string log;
    int exit_status;
    std::string error;  // after "Error: Could not analyze {repo}: "
  };
  const Case cases[] = {
      {"git fails", "", 128, "Command git -C {repo} log --all --numstat "},
      {"bad header", "@@COMMIT@@c1|Ann\n", 0, ""},
  };
  for (const auto& c : cases) {
    InProcessCli cli;
    cli.git.log = c.log;
    cli.git.exit_status = c.exit_status;
    const std::string repo = cli.repo().string();
    const auto result = cli.run({"analyze", repo});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    std::string error = c.error;
    if (const auto at = error.find("{repo}"); at != std::string::npos) error.replace(at, 6, repo);
    EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo + ": " + error)) << c.name;
  }
}

TEST(AnalyzeCommand, JsonIsTheRepositoryAndExactlyThePerAuthorStatsSubmitSends) {
  const std::string log =
      log_entry("c3", "octo-dev", kOcto, "2024-06-01T10:00:00+02:00", {"30\t2\tapp.py", "5\t0\tREADME.md"}) +
      log_entry("c2", "Local \"L\" User", "local@example.com", "2024-04-09T23:30:00-05:00", {"2\t1\trun.sh"}) +
      log_entry("c1", "octo-dev", kOcto, "2024-03-05T10:00:00+01:00", {"4\t0\tapp.py"});
  InProcessCli analyzing;
  analyzing.git.log = log;
  const std::string repo = analyzing.repo().string();
  const auto result = analyzing.run({"analyze", "--json", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string head = "{\"repository\":" + Json(repo).dump() + ",\"per_author_stats\":";
  ASSERT_THAT(result.out, StartsWith(head));
  ASSERT_THAT(result.out, ::testing::EndsWith("}\n"));
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  const std::string sent_by_analyze = result.out.substr(head.size(), result.out.size() - head.size() - 2);

  // The same history submitted (same random seed, so the same sampled commits).
  InProcessCli submitting;
  submitting.git.log = log;
  submitting.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  submitting.sign_in("kv_SECRET", "dev-1");
  write_file(submitting.repo() / "graphify-out/graph.json", "{}");
  write_file(submitting.repo() / "README.md", "# Proj\n");
  ASSERT_EQ(submitting.run({"submit", "--project-id", "p7", submitting.repo().string()}, "y\n").status, 0);
  const auto submissions = submitting.platform.requests_to("POST", "/actions/submit_analysis");
  ASSERT_EQ(submissions.size(), 1u);
  const std::string& body = submissions[0].body;
  const auto from = body.find("\"per_author_stats\": ") + std::string("\"per_author_stats\": ").size();
  const std::string sent_by_submit = body.substr(from, body.find(", \"graphify_output\": ") - from);
  EXPECT_EQ(sent_by_analyze, sent_by_submit);
  EXPECT_EQ(Json::parse(sent_by_analyze).size(), 2u);
}

TEST(AnalyzeCommand, JsonOfAnEmptyHistoryIsAnEmptyListAndFailuresAreAsUsual) {
  InProcessCli cli;
  const std::string repo = cli.repo().string();
  auto result = cli.run({"analyze", "--json", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "{\"repository\":" + Json(repo).dump() + ",\"per_author_stats\":[]}\n");

  cli.git.exit_status = 128;
  result = cli.run({"analyze", "--json", repo});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo + ": "));
}

TEST(AnalyzeCommand, JobsPrintWhatTheSingleRunPrints) {
  InProcessCli cli;
  for (int i = 0; i < 600; ++i) {
    cli.git.log += log_entry("c" + std::to_string(i), i % 3 ? "Ann" : "Bob", i % 3 ? "ann@x.org" : "bob@x.org",
                             "2024-03-05T10:00:00+0" + std::to_string(i % 10) + ":00",
                             {"1\t0\ta" + std::to_string(i % 4) + ".py"});
  }
  const std::string repo = cli.repo().string();
  const auto single = cli.run({"analyze", repo});
  ASSERT_EQ(single.status, 0) << single.err;
  for (const std::vector<std::string> jobs : {std::vector<std::string>{"--jobs", "2"}, {"-j", "3"}, {"--jobs=0"}}) {
    cli.git.commands.clear();
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back(repo);
    const auto result = cli.run(args);
    EXPECT_EQ(result.out, single.out) << jobs[0];
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(cli.git.commands[0], ElementsAre("git", "-C", repo, "rev-list", "--all"));
    EXPECT_THAT(cli.git.commands[1], ElementsAre("git", "-C", repo, "log", "--no-walk=unsorted", "--stdin", "--numstat",
                                                 StartsWith("--pretty")));
  }
  for (const char* count : {"-1", "two", ""}) {
    const auto result = cli.run({"analyze", "--jobs", count, repo});
    EXPECT_EQ(result.status, 2) << count;
    EXPECT_THAT(result.err, HasSubstr("Error: ")) << count;
  }
}

TEST(AnalyzeCommand, EveryCommandThatAnalysesTakesJobs) {
  InProcessCli cli;
  for (const std::vector<std::string> command :
       {std::vector<std::string>{"analyze"}, {"identity", "status"}, {"identity", "map"}, {"submit"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    EXPECT_THAT(cli.run(args).out, HasSubstr("-j, --jobs N")) << command.back();
  }
}

TEST(AnalyzeCommand, NoCommitsPrintsOneLineAndAPathThatIsAFileIsAUsageError) {
  InProcessCli cli;
  auto result = cli.run({"analyze", cli.repo().string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "No commits found.\n");

  write_file(cli.repo() / "file", "x");
  result = cli.run({"analyze", (cli.repo() / "file").string()});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(
      result.err,
      "Usage: kestrovane analyze [--help] [--json] [--jobs N] REPO_PATH\nTry 'kestrovane analyze --help' for help.\n"
      "Error: REPO_PATH: path '" +
          (cli.repo() / "file").string() + "' is a file.\n");
  EXPECT_EQ(cli.git.commands.size(), 1u);  // only the first run reached git
}

}  // namespace
}  // namespace kv::test
