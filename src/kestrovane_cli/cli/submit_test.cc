#include "kestrovane_cli/cli/submit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// A cloned repository must not make submit read, and send, a file from
// elsewhere, nor hang it on a special file: README.md and graph.json at their
// default places are regular files inside the repository; a --graph-json
// file may lie anywhere but is a regular file too. Refusals come before any
// request.
TEST(SubmitCommand, ReadsOnlyRegularFilesAndDefaultOnesInsideTheRepository) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& repo, const std::filesystem::path& outside)> arrange;
    std::vector<std::string> extra;
    std::string error;  // empty: submitted; {repo} and {outside} stand for the two places
  };
  const auto link = [](const std::filesystem::path& target, const std::filesystem::path& at) {
    std::filesystem::remove_all(at);
    std::filesystem::create_symlink(target, at);
  };
  const auto fifo = [](const std::filesystem::path& at) {
    std::filesystem::remove_all(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"README.md links to a secret",
       [&](const auto& repo, const auto& outside) { link(outside / "id_ed25519", repo / "README.md"); },
       {},
       "Could not read README.md: could not read {repo}/README.md: it leads to {outside}/id_ed25519, outside {repo}"},
      {"graph.json links to the AI settings",
       [&](const auto& repo, const auto& outside) {
         link(outside / "ai_config.json", repo / "graphify-out/graph.json");
       },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: it leads to "
       "{outside}/ai_config.json, outside {repo}"},
      {"graphify-out links elsewhere",
       [&](const auto& repo, const auto& outside) { link(outside, repo / "graphify-out"); },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: it leads to "
       "{outside}/graph.json, outside {repo}"},
      {"README.md is a FIFO",
       [&](const auto& repo, const auto&) { fifo(repo / "README.md"); },
       {},
       "Could not read README.md: could not read {repo}/README.md: not a regular file"},
      {"graph.json links to /dev/zero",
       [&](const auto& repo, const auto&) { link("/dev/zero", repo / "graphify-out/graph.json"); },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: not a regular file"},
      {"README.md is a directory",
       [](const auto& repo, const auto&) {
         std::filesystem::remove(repo / "README.md");
         std::filesystem::create_directory(repo / "README.md");
       },
       {},
       "Could not read README.md: could not read {repo}/README.md: Is a directory"},
      {"--graph-json names a FIFO",
       [&](const auto&, const auto& outside) { fifo(outside / "fifo.json"); },
       {"--graph-json", "{outside}/fifo.json"},
       "Could not read graph.json: could not read {outside}/fifo.json: not a regular file"},
      {"--graph-json names a file elsewhere",
       [](const auto&, const auto&) {},
       {"--graph-json", "{outside}/graph.json"},
       ""},
      {"links that stay inside",
       [&](const auto& repo, const auto&) {
         write_file(repo / "docs/intro.md", "# Proj\n");
         link("docs/intro.md", repo / "README.md");
       },
       {},
       ""},
  };
  for (const auto& c : cases) {
    InProcessCli cli;
    cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
    cli.sign_in("kv_SECRET", "dev-1");
    cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00");
    const auto repo = resolve_path(cli.repo());
    const auto outside = resolve_path(cli.dir_.path()) / "outside";
    write_file(repo / "graphify-out/graph.json", "{}");
    write_file(repo / "README.md", "# Proj\n");
    write_file(outside / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    write_file(outside / "ai_config.json", R"({"mode": "byok", "byok_api_key": "sk-SECRET"})");
    write_file(outside / "graph.json", "[\"outside\"]");
    c.arrange(repo, outside);
    const auto fill = [&](std::string text) {
      for (const auto& [token, value] :
           {std::pair<std::string, std::string>{"{repo}", repo.string()}, {"{outside}", outside.string()}}) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
          text.replace(at, token.size(), value);
      }
      return text;
    };
    std::vector<std::string> args = {"submit", "--project-id", "p7", repo.string()};
    for (const auto& arg : c.extra) args.push_back(fill(arg));
    const auto result = cli.run(args, "y\n");
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      EXPECT_EQ(cli.platform.submissions().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_EQ(result.err, "Error: " + fill(c.error) + "\n") << c.name;
      EXPECT_TRUE(cli.platform.requests().empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace kv
