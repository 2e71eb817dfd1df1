#include "kestrovane_cli/cli/submit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/timestamp.h"
#include "testing/harness.h"
#include "testing/in_process.h"

namespace kv {
namespace {

TEST(AuthorStatsToDict, AllThirteenMembersInOrderWithNulls) {
  EXPECT_EQ(author_stats_to_dict(AuthorStats{}).dump(),
            R"({"github_handle":null,"github_handle_resolved":false,"lines_added":0,"lines_removed":0,)"
            R"("commit_count":0,"first_commit_at":null,"last_commit_at":null,"confidence_tier":"unverified",)"
            R"("author_email":null,"first_commit_sha":null,"last_commit_sha":null,"sample_commits":[],)"
            R"("language_breakdown":{}})");
  AuthorStats stats;
  stats.language_breakdown.set("Python", 300);
  stats.language_breakdown.set("Markdown", 40);
  stats.sample_commits.push_back({"abc", "2024-03-06T10:00:00+00:00"});
  stats.github_handle = "octo";
  stats.github_handle_resolved = true;
  stats.lines_added = 18446744073709551615u;
  stats.first_commit_at = parse_iso8601("2024-03-05T23:30:00Z");
  stats.last_commit_at = parse_iso8601("2024-03-05T23:30:00-02:00");
  const AuthorStats before = stats;
  Json dict = author_stats_to_dict(stats);
  EXPECT_EQ(dict.dump(),
            R"({"github_handle":"octo","github_handle_resolved":true,"lines_added":18446744073709551615,)"
            R"("lines_removed":0,"commit_count":0,"first_commit_at":"2024-03-05T23:30:00+00:00",)"
            R"("last_commit_at":"2024-03-05T23:30:00-02:00","confidence_tier":"unverified","author_email":null,)"
            R"("first_commit_sha":null,"last_commit_sha":null,"sample_commits":[{"sha":"abc",)"
            R"("at":"2024-03-06T10:00:00+00:00"}],"language_breakdown":{"Python":300,"Markdown":40}})");
  dict["sample_commits"].clear();
  EXPECT_EQ(stats, before);
  EXPECT_EQ(author_stats_to_dict(stats), author_stats_to_dict(stats));
}

TEST(ReadTextBestEffort, DecodesFilesAndReportsUnreadableOnes) {
  test::TempDir dir;
  test::write_file(dir / "README.md", std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_EQ(read_text_best_effort(dir / "README.md"), "hi");
  EXPECT_THROW(read_text_best_effort(dir.path()), FileError);
}

}  // namespace

namespace test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SubmitCommand, RunsTheChecksAsksAndSubmits) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.platform.set_submission_status("flagged_for_review");
  cli.platform.script_relay_result(Json::array({"flag one"}));
  cli.platform.script_relay_result(Json::array({"FastAPI"}));
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00", {"5\t0\ta.py"});
  write_file(cli.repo() / "graphify-out/graph.json", "{\"nodes\": []}\n");
  write_file(cli.repo() / "README.md", "# Proj\n");
  const auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()}, "y\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, StartsWith("AI README check: sending README.md's text"));
  for (const char* line :
       {"\nAI README check complete: 1 flag(s) found.\n", "\nAI framework check complete: FastAPI\n",
        "\nAI dumped-repo check complete: no issues found.\n", "\nsending: 1 author(s), 5 lines of aggregated stats"}) {
    EXPECT_THAT(result.out, HasSubstr(line));
  }
  EXPECT_THAT(result.out, EndsWith("\nNOT sending: file contents, commit messages, or diffs.\n"
                                   "Submit this aggregated report? [Y/n]: y\n"
                                   "Submitted. Analysis run: run-1\n"
                                   "This submission was flagged for review and will typically be resolved within 48 "
                                   "hours.\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("kv_SECRET")));
  ASSERT_EQ(cli.platform.submissions().size(), 1u);
  const Json payload = cli.platform.submissions()[0].payload;
  EXPECT_EQ(payload["project_id"], "p7");
  EXPECT_EQ(payload["graphify_output"], Json::parse(R"({"nodes": []})"));
  EXPECT_EQ(payload["readme_text"], "# Proj\n");
  EXPECT_TRUE(cli.platform.submissions()[0].timing_projection_matches);
}

TEST(SubmitCommand, DecliningSendsNothingAndAMissingGraphEndsBeforeAnyCheck) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00");
  auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: No graph.json found at " + (cli.repo() / "graphify-out/graph.json").string() +
                            ". Run `graphify " + cli.repo().string() +
                            "` first, or pass --graph-json to point at one.\n");
  EXPECT_TRUE(cli.platform.requests().empty());

  write_file(cli.repo() / "g.json", "[]");
  write_file(cli.repo() / "README.md", "");
  result = cli.run({"submit", "--project-id=p7", "--graph-json", (cli.repo() / "g.json").string(), cli.repo().string()},
                   "n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, EndsWith("Submit this aggregated report? [Y/n]: n\n"));
  EXPECT_TRUE(cli.platform.submissions().empty());
}

}  // namespace
}  // namespace test
}  // namespace kv
