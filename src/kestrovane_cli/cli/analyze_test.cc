// `kestrovane analyze`, run in-process: over a recorded git log, and over
// repositories built for each test with the real git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json_text.h"
#include "support/terminal.h"
#include "testing/command_test.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Noreply-style address; in the outputs below its author appears as a resolved octo-dev, while a
// plain address such as kLocal's stays unresolved.
const std::string kOctoNoReply = "123+octo-dev@users.noreply.github.com";
// Same handle behind a different numeric prefix, for the tests that build real repositories.
const RepoBuilder::Author kOcto{"Octo Cat", "12345+octo-dev@users.noreply.github.com"};
const RepoBuilder::Author kLocal{"Local User", "local@example.com"};

// octo-dev adds 30+5+4 = 39 and removes 2 over two commits, so it is listed first. Language counts
// are added plus removed lines: Python 30+2+4 = 36, Markdown 5, Shell 2+1 = 3.
TEST(AnalyzeCommand, PrintsAuthorsByLinesAddedThenTheDisclosure) {
  InProcessCli cli;
  cli.git.log =
      log_entry("c3", "octo-dev", kOctoNoReply, "2024-06-01T10:00:00+02:00", {"30\t2\tapp.py", "5\t0\tREADME.md"}) +
      log_entry("c2", "Local User", "local@example.com", "2024-04-09T23:30:00-05:00", {"2\t1\trun.sh"}) +
      log_entry("c1", "octo-dev", kOctoNoReply, "2024-03-05T10:00:00+01:00", {"4\t0\tapp.py"});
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
  // Without --jobs a single git call is made: log --all --numstat with a custom --pretty format.
  ASSERT_EQ(cli.git.commands.size(), 1u);
  EXPECT_THAT(cli.git.commands[0], ElementsAre("git", "-C", repo, "log", "--all", "--numstat", StartsWith("--pretty")));
}

// A non-zero git exit and a header with two of the four "|"-separated fields both end with status
// 1 and empty stdout. "{repo}" in the expected text is replaced by the real path.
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

// The --json payload, between its head and the final "}\n", must equal byte for byte the
// per_author_stats that submit sends for the same log.
TEST(AnalyzeCommand, JsonIsTheRepositoryAndExactlyThePerAuthorStatsSubmitSends) {
  const std::string log =
      log_entry("c3", "octo-dev", kOctoNoReply, "2024-06-01T10:00:00+02:00", {"30\t2\tapp.py", "5\t0\tREADME.md"}) +
      log_entry("c2", "Local \"L\" User", "local@example.com", "2024-04-09T23:30:00-05:00", {"2\t1\trun.sh"}) +
      log_entry("c1", "octo-dev", kOctoNoReply, "2024-03-05T10:00:00+01:00", {"4\t0\tapp.py"});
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
  // Drops the head and the trailing "}\n", keeping only the per-author array.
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
  // Cuts the array out of submit's body, from its key up to the next key. That body uses ": " and
  // ", " separators, unlike the compact --json line.
  const auto from = body.find("\"per_author_stats\": ") + std::string("\"per_author_stats\": ").size();
  const std::string sent_by_submit = body.substr(from, body.find(", \"graphify_output\": ") - from);
  EXPECT_EQ(sent_by_analyze, sent_by_submit);
  EXPECT_EQ(Json::parse(sent_by_analyze).size(), 2u);
}

// An empty history in JSON mode is an empty list, not "No commits found.". A git failure still
// prints nothing to stdout.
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

TEST(AnalyzeCommand, JsonOfManyAuthorsIsWrittenAsTheWholeDocumentWouldBe) {
  // Enough authors for the line to be written in several pieces, each name
  // with characters that are escaped in JSON or shown escaped.
  InProcessCli cli;
  // A name holding ESC, a UTF-8-encoded 0x85 control, a quote, a backslash and a space, so that
  // every author needs escaping.
  const std::string odd = "N\x1b[2J\xc2\x85\"\\ ";
  for (int i = 0; i < 2000; ++i) {
    cli.git.log += log_entry("c" + std::to_string(i), odd + std::to_string(i), "a" + std::to_string(i) + "@x.org",
                             "2024-01-01T00:00:00+00:00", {"1\t0\ta.py"});
  }
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"analyze", "--json"}, {"identity", "status", "--json"}}) {
    std::vector<std::string> args = command;
    args.push_back(cli.repo().string());
    const auto result = cli.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
    // Neither a raw ESC byte nor a 0x85 byte may reach the output.
    EXPECT_EQ(result.out.find_first_of("\x1b\x85"), std::string::npos);
    // Byte for byte what printing the document built whole gives.
    const Json document = Json::parse(result.out);
    // Output written in pieces must equal the whole document dumped and passed through shown_text
    // at once.
    EXPECT_EQ(result.out, shown_text(dump_json_body(document)) + "\n") << command[0];
    // `identity status --json` lists its authors under "unresolved" rather than
    // "per_author_stats".
    const Json& authors = document.contains("per_author_stats") ? document["per_author_stats"] : document["unresolved"];
    ASSERT_EQ(authors.size(), 2000u);
    EXPECT_EQ(authors[1234]["github_handle"], odd + "1234");
    EXPECT_EQ(authors[1999]["author_email"], "a1999@x.org");
  }
}

// With 2, 3, 0 or 128 jobs the output matches the single run exactly. Negative, non-numeric and
// empty counts are usage errors with status 2.
TEST(AnalyzeCommand, JobsPrintWhatTheSingleRunPrints) {
  InProcessCli cli;
  for (int i = 0; i < 600; ++i) {
    // Ann writes two commits in three and Bob the rest, with offsets +00:00 to +09:00 and four
    // files, so the jobs get mixed work.
    cli.git.log += log_entry("c" + std::to_string(i), i % 3 ? "Ann" : "Bob", i % 3 ? "ann@x.org" : "bob@x.org",
                             "2024-03-05T10:00:00+0" + std::to_string(i % 10) + ":00",
                             {"1\t0\ta" + std::to_string(i % 4) + ".py"});
  }
  const std::string repo = cli.repo().string();
  const auto single = cli.run({"analyze", repo});
  ASSERT_EQ(single.status, 0) << single.err;
  for (const std::vector<std::string>& jobs :
       {std::vector<std::string>{"--jobs", "2"}, {"-j", "3"}, {"--jobs=0"}, {"-j", "128"}}) {
    cli.git.commands.clear();
    std::vector<std::string> args = {"analyze"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back(repo);
    const auto result = cli.run(args);
    EXPECT_EQ(result.out, single.out) << jobs[0];
    EXPECT_EQ(result.err, "");
    // With --jobs the commits are first listed by rev-list, then passed on stdin to log
    // --no-walk=unsorted.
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

// The help of every analysing command lists the -j, --jobs N option.
TEST(AnalyzeCommand, EveryCommandThatAnalysesTakesJobs) {
  InProcessCli cli;
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"analyze"}, {"identity", "status"}, {"identity", "map"}, {"submit"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    EXPECT_THAT(cli.run(args).out, HasSubstr("-j, --jobs N")) << command.back();
  }
}

// The path is checked by the parser, which gives status 2, the usage text and the reason. No git
// command runs.
TEST(AnalyzeCommand, PathThatIsMissingOrAFileIsAUsageErrorAndGitNeverRuns) {
  InProcessCli cli;
  write_file(cli.dir_ / "file.txt", "x");
  const std::pair<std::string, std::string> cases[] = {
      {(cli.dir_ / "missing").string(), "does not exist"},
      {(cli.dir_ / "file.txt").string(), "is a file"},
  };
  for (const auto& [path, phrase] : cases) {
    const auto result = cli.run({"analyze", path});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "Usage: kestrovane analyze [--help] [--json] [--html FILE] [--jobs N]\n"
        "                          [--no-cache] REPO_PATH\n"
        "Try 'kestrovane analyze --help' for help.\n"
        "Error: REPO_PATH: path '" +
            path + "' " + phrase + ".\n");
  }
  EXPECT_TRUE(cli.git.commands.empty());
}

// Fixture for the tests that build real repositories with git under dir_.
class AnalyzeTest : public CommandTest {
 protected:
  std::filesystem::path repo_path() const { return dir_ / "proj"; }
};

TEST_F(AnalyzeTest, PrintsTheDocumentedLayout) {
  // octo-dev has 12 commits: 5 that change files and 7 empty ones.
  const auto repo = build_example_repo(repo_path());
  const auto result = kestrovane({"analyze", repo.string()});
  const std::string path = repo.string();
  // 385 on the "sending" line is every author's added plus removed lines: 340+12+25+8.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Analyzed " + path + "\n" +
                "  octo-dev                       commits=12    +340/-12 [2024-03-05 .. 2024-06-01]\n"
                "    Python (300), Markdown (40), YAML (12)\n"
                "  Local User                     commits=3     +25/-8 [2024-04-02 .. 2024-04-09]\n"
                "    unresolved: 'Local User' is git's free-text author name, not a verified GitHub handle \u2014 "
                "only shown here, never trusted for grading.\n"
                "    Shell (20), Other (13)\n"
                "\n"
                "1 author(s) shown above with an unresolved name. Run `kestrovane identity map " +
                path +
                "` to map them to one of your verified GitHub handles.\n"
                "\n"
                "sending: 2 author(s), 385 lines of aggregated stats (commit counts, line-add/remove totals, "
                "first/last commit timestamps, each author's commit email, each author's first/last commit SHA, "
                "plus a couple of additional randomly-sampled commit SHAs+timestamps per author \u2014 used "
                "server-side to cross-check against GitHub's own history, never a full commit list \u2014 and a "
                "per-language line-count breakdown inferred from file extensions, e.g. 'Python: 340', never the "
                "file paths themselves).\n"
                "NOT sending: file contents, commit messages, diffs, or raw file paths.\n");
}

// git exits with 128 outside a repository. The error quotes the whole git command, with the
// --pretty argument in single quotes.
TEST_F(AnalyzeTest, DirectoryOutsideAnyRepositoryFails) {
  std::filesystem::create_directories(dir_ / "plain");
  const auto result = kestrovane({"analyze", (dir_ / "plain").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string path = (dir_ / "plain").string();
  EXPECT_EQ(result.err, "Error: Could not analyze " + path + ": Command git -C " + path +
                            " log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI' returned non-zero "
                            "exit status 128.\n");
}

// A repository without commits prints only "No commits found." and exits 0.
TEST_F(AnalyzeTest, RepositoryWithoutCommits) {
  const auto repo = RepoBuilder(repo_path()).build();
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "No commits found.\n");
  EXPECT_EQ(result.err, "");
}

// A link to sub/ is shown as the resolved real path, yet the whole repository is analysed: 2+1 = 3
// lines added. A relative path containing ".." is resolved against the working directory.
TEST_F(AnalyzeTest, SubdirectoryRelativePathsAndLinksShowTheResolvedPath) {
  RepoBuilder builder(repo_path());
  builder.commit(kLocal, git_date("2024-04-02T09:00:00", "+0000"))
      .set_file("top.c", lines(2))
      .set_file("sub/x.c", lines(1));
  const auto repo = builder.build();
  std::filesystem::create_directories(repo / "sub");
  std::filesystem::create_directory_symlink(repo / "sub", dir_ / "link");
  const auto via_link = kestrovane({"analyze", "link"}, {.cwd = dir_.path()});
  EXPECT_EQ(via_link.status, 0) << via_link.err;
  EXPECT_THAT(via_link.out, StartsWith("Analyzed " + (repo / "sub").string() + "\n"));
  EXPECT_THAT(via_link.out, HasSubstr("+3/-0"));  // the whole repository, not only sub/
  const auto relative = kestrovane({"analyze", "../proj/sub/.."}, {.cwd = home()});
  EXPECT_THAT(relative.out, StartsWith("Analyzed " + repo.string() + "\n"));
}

// A truncated identity map fails the analysis. The error names the map file and gives the parse
// position as a line and column.
TEST_F(AnalyzeTest, InvalidIdentityMapFailsTheAnalysis) {
  const auto repo = build_example_repo(repo_path());
  write_file(home() / ".kestrovane/identity_map.json", "{\"a@x.org\": ");
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo.string() + ": " +
                                     (home() / ".kestrovane/identity_map.json").string() + " is not valid JSON: "));
  EXPECT_THAT(result.err, HasSubstr("line 1, column"));
}

// The map takes an email to a handle, so Local User becomes the resolved local-gh.
TEST_F(AnalyzeTest, IdentityMapRenamesAuthors) {
  const auto repo = build_example_repo(repo_path());
  write_file(home() / ".kestrovane/identity_map.json", "{\"local@example.com\": \"local-gh\"}");
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("\n  local-gh                       commits=3     +25/-8"));
  EXPECT_THAT(result.out, Not(HasSubstr("unresolved")));
  // Every author is resolved: no count line, but the empty line before the summary stays.
  EXPECT_THAT(result.out, HasSubstr("Shell (20), Other (13)\n\nsending: 2 author(s)"));
}

// A name longer than 30 characters gets no padding and runs into " commits=" after a single space.
// The long name's 1+2+2+3+4+5 = 17 lines tie with Tie's 17.
TEST_F(AnalyzeTest, LayoutEdgeCases) {
  const RepoBuilder::Author long_name{"A Very Long Author Name That Exceeds Thirty", "long@x.org"};
  const RepoBuilder::Author tie{"Tie", "tie@x.org"};
  const RepoBuilder::Author merger{"Merger", "merge@x.org"};
  RepoBuilder builder(repo_path());
  builder.commit(long_name, git_date("2024-03-05T23:30:00", "-0500"))
      .set_file("a.py", lines(1))
      .set_file("b.go", lines(2))
      .set_file("c.rs", lines(2))
      .set_file("d.rb", lines(3))
      .set_file("e.c", lines(4))
      .set_file("f.md", lines(5));
  builder.commit(tie, git_date("2024-03-06T10:00:00", "+0000")).set_file("t.txt", lines(17));
  builder.commit(merger, git_date("2024-03-07T10:00:00", "+0000")).set_file("vendor/lib.js", lines(50));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // Both have 17 lines added: git names the newer commit's author first.
  EXPECT_THAT(result.out,
              HasSubstr("  Tie                            commits=1     +17/-0 [2024-03-06 .. 2024-03-06]\n"));
  EXPECT_THAT(
      result.out,
      HasSubstr("  A Very Long Author Name That Exceeds Thirty commits=1     +17/-0 [2024-03-05 .. 2024-03-05]\n"));
  EXPECT_LT(result.out.find("  Tie "), result.out.find("  A Very Long"));
  // Six languages, five shown; Go and Rust tie at 2 and Go was counted first.
  EXPECT_THAT(result.out, HasSubstr("    Markdown (5), C (4), Ruby (3), Go (2), Rust (2)\n"));
  // Everything excluded: an author line without a languages line, still counted below.
  EXPECT_THAT(result.out, HasSubstr("  Merger                         commits=1     +0/-0 [2024-03-07 .. 2024-03-07]\n"
                                    "    unresolved: 'Merger' is git's"));
  EXPECT_THAT(result.out, HasSubstr("grading.\n\n3 author(s) shown above"));
  // 34 = 17+17+0, since Merger's vendor/ file is excluded; Merger still counts among the 3
  // authors.
  EXPECT_THAT(result.out, HasSubstr("sending: 3 author(s), 34 lines"));
}

// A "|" in a name survives the "|"-separated log format. The Latin-1 byte 0xE9 is shown as U+FFFD,
// which pad_right counts as one character, so "Jos" plus that character is padded like any
// 4-character name.
TEST_F(AnalyzeTest, RealWorldNamesWithBarsAndLatin1Bytes) {
  RepoBuilder builder(repo_path());
  builder.commit({"Alpha | Beta", "ab@x.org"}, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(1));
  builder.commit({"Jos\xE9", "jose@x.org"}, git_date("2024-03-06T10:00:00", "+0000")).set_file("b.c", lines(2));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("  Alpha | Beta                   commits=1"));
  EXPECT_THAT(result.out, HasSubstr("  Jos\xEF\xBF\xBD                           commits=1"));
}

// The merge commit counts toward its author's commits but contributes +0/-0, even though it sets
// b.c.
TEST_F(AnalyzeTest, MergeCommitsCountButAddNoLines) {
  RepoBuilder builder(repo_path());
  builder.commit(kLocal, git_date("2024-03-01T10:00:00", "+0000")).set_file("a.c", lines(1));
  builder.commit(kLocal, git_date("2024-03-02T10:00:00", "+0000"), "topic").set_file("b.c", lines(2));
  builder.commit(kOcto, git_date("2024-03-03T10:00:00", "+0000")).merge_from("topic").set_file("b.c", lines(2));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("  octo-dev                       commits=1     +0/-0 [2024-03-03 .. 2024-03-03]\n"));
}

}  // namespace
}  // namespace kv::test
