// `kestrovane analyze` against repositories built for each test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The email's handle part is what the expected output shows as the author's name. In the layout
// test this resolved author gets no "unresolved" note, unlike kLocal.
const RepoBuilder::Author kOcto{"Octo Cat", "12345+octo-dev@users.noreply.github.com"};
const RepoBuilder::Author kLocal{"Local User", "local@example.com"};

class AnalyzeTest : public CliTest {
 protected:
  std::filesystem::path repo_path() const { return dir_ / "proj"; }
};

// The two-author history of the documented example output.
std::filesystem::path build_example_repo(const std::filesystem::path& dir) {
  // Local User's totals trace as x.sh +14, NOTES +8, x.sh +3/-3 for its first three lines, then
  // NOTES cut from 8 lines to 3 for -5, which gives +25/-8.
  RepoBuilder repo(dir);
  // octo-dev's added lines trace as 144 here, 12 rewritten lines in the next commit (+12/-12),
  // then 132, 40 and 12 in later commits, which gives 340 added and 12 removed.
  repo.commit(kOcto, git_date("2024-03-05T10:00:00", "+0200")).set_file("a.py", lines(144, "a"));
  repo.commit(kOcto, git_date("2024-03-10T10:00:00", "+0200"))
      .set_file("a.py", lines(12, "changed") + lines(144, "a").substr(lines(12, "a").size()));
  repo.commit(kOcto, git_date("2024-03-20T10:00:00", "+0200")).set_file("b.py", lines(132, "b"));
  repo.commit(kLocal, git_date("2024-04-02T09:00:00", "-0500"))
      .set_file("x.sh", lines(14, "x"))
      .set_file("NOTES", lines(8, "n"));
  repo.commit(kLocal, git_date("2024-04-05T09:00:00", "-0500"))
      .set_file("x.sh", lines(3, "y") + lines(14, "x").substr(lines(3, "x").size()));
  repo.commit(kLocal, git_date("2024-04-09T09:00:00", "-0500")).set_file("NOTES", lines(3, "n"));
  repo.commit(kOcto, git_date("2024-04-20T10:00:00", "+0200")).set_file("README.md", lines(40, "r"));
  repo.commit(kOcto, git_date("2024-05-01T10:00:00", "+0200")).set_file(".github/ci.yml", lines(12, "c"));
  // Days 10 to 15 give six commits with no files. With the June commit that makes seven empty
  // commits, which count toward commits=12 but add no lines.
  for (int day = 10; day < 16; ++day) {
    repo.commit(kOcto, git_date("2024-05-" + std::to_string(day) + "T10:00:00", "+0200"));
  }
  repo.commit(kOcto, git_date("2024-06-01T23:30:00", "+0200"));
  return repo.build();
}

TEST_F(AnalyzeTest, PrintsTheDocumentedLayout) {
  // octo-dev has 12 commits: 5 that change files and 7 empty ones.
  const auto repo = build_example_repo(repo_path());
  const auto result = kestrovane({"analyze", repo.string()});
  const std::string path = repo.string();
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // The sending line's 385 is every line added plus every line removed across both authors: 340 +
  // 12 + 25 + 8.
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
  // The script writes its own PID with $$ before running the scripted part. A test can read that
  // PID later, even after the script has exec'd into another program, because exec keeps the PID.
  write_file(bin / "git", "#!/bin/sh\necho $$ > \"" + pid_file + ".new\" && mv \"" + pid_file + ".new\" \"" + pid_file +
                              "\"\n" + script + "\n");
  // owner_all includes the execute bit, which the script needs to be run as git.
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  // The fake bin directory comes first, so it shadows any real git. /usr/bin and /bin stay on PATH
  // so the script's own commands still resolve.
  return {{"PATH", bin.string() + ":/usr/bin:/bin"}};
}

TEST_F(AnalyzeTest, PathThatIsMissingOrAFileIsAUsageErrorAndGitNeverRuns) {
  const auto bin = dir_ / "bin";
  write_file(dir_ / "file.txt", "x");
  // Each case pairs a path with the phrase its error must contain. One is never created and one is
  // a regular file.
  const std::pair<std::string, std::string> cases[] = {
      {(dir_ / "missing").string(), "does not exist"},
      {(dir_ / "file.txt").string(), "is a file"},
  };
  for (const auto& [path, phrase] : cases) {
    const auto result = kestrovane({"analyze", path}, {.env = fake_git_env(bin, "exit 0")});
    // Status 2 marks a usage error, as opposed to the 1 that failures during analysis give.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(
        result.err,
        "Usage: kestrovane analyze [--help] [--json] [--jobs N] REPO_PATH\nTry 'kestrovane analyze --help' for help.\n"
        "Error: REPO_PATH: path '" +
            path + "' " + phrase + ".\n");
    // The pid file is absent only if the fake git never started, so the path is checked before git
    // is run. The same bin directory serves both cases, so a run in the first case would also fail
    // the second check.
    EXPECT_FALSE(std::filesystem::exists(bin / "git.pid"));
  }
}

TEST_F(AnalyzeTest, DirectoryOutsideAnyRepositoryFails) {
  std::filesystem::create_directories(dir_ / "plain");
  // The directory exists but is not inside any git repository, so git log itself fails and its
  // exit status 128 is reported.
  const auto result = kestrovane({"analyze", (dir_ / "plain").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  const std::string path = (dir_ / "plain").string();
  // The expected message quotes the exact git command, including the format that separates hash,
  // name, email and date with '|'.
  EXPECT_EQ(result.err, "Error: Could not analyze " + path + ": Command git -C " + path +
                            " log --all --numstat '--pretty=format:@@COMMIT@@%H|%an|%ae|%aI' returned non-zero "
                            "exit status 128.\n");
}

TEST_F(AnalyzeTest, GitMissingFromPath) {
  std::filesystem::create_directories(dir_ / "empty-bin");
  const auto repo = RepoBuilder(repo_path()).build();
  // PATH holds only an empty directory, so starting git fails with "No such file or directory"
  // instead of git returning an error.
  const auto result = kestrovane({"analyze", repo.string()}, {.env = {{"PATH", (dir_ / "empty-bin").string()}}});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Could not analyze " + repo.string() + ": [Errno 2] No such file or directory: 'git'\n");
}

TEST_F(AnalyzeTest, RepositoryWithoutCommits) {
  // The repository is built with no commits, which must be a success with a notice rather than an
  // error.
  const auto repo = RepoBuilder(repo_path()).build();
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "No commits found.\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(AnalyzeTest, SubdirectoryRelativePathsAndLinksShowTheResolvedPath) {
  RepoBuilder builder(repo_path());
  builder.commit(kLocal, git_date("2024-04-02T09:00:00", "+0000"))
      .set_file("top.c", lines(2))
      .set_file("sub/x.c", lines(1));
  const auto repo = builder.build();
  std::filesystem::create_directories(repo / "sub");
  // The link points at the subdirectory, and the run below uses the relative name "link" from
  // dir_.
  std::filesystem::create_directory_symlink(repo / "sub", dir_ / "link");
  const auto via_link = kestrovane({"analyze", "link"}, {.cwd = dir_.path()});
  EXPECT_EQ(via_link.status, 0) << via_link.err;
  // The header shows where the link resolves, not the name typed.
  EXPECT_THAT(via_link.out, StartsWith("Analyzed " + (repo / "sub").string() + "\n"));
  EXPECT_THAT(via_link.out, HasSubstr("+3/-0"));  // the whole repository, not only sub/
  // Run from home, "../proj/sub/.." resolves through sub and back up to the repository root.
  const auto relative = kestrovane({"analyze", "../proj/sub/.."}, {.cwd = home()});
  EXPECT_THAT(relative.out, StartsWith("Analyzed " + repo.string() + "\n"));
}

TEST_F(AnalyzeTest, InvalidIdentityMapFailsTheAnalysis) {
  const auto repo = build_example_repo(repo_path());
  // The JSON is cut off after a key, so parsing fails. The error must name the file and the
  // parser's position.
  write_file(home() / ".kestrovane/identity_map.json", "{\"a@x.org\": ");
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo.string() + ": " +
                                     (home() / ".kestrovane/identity_map.json").string() + " is not valid JSON: "));
  EXPECT_THAT(result.err, HasSubstr("line 1, column"));
}

TEST_F(AnalyzeTest, IdentityMapRenamesAuthors) {
  const auto repo = build_example_repo(repo_path());
  // Mapping Local User's email to a handle resolves that author, so no author is left unresolved.
  write_file(home() / ".kestrovane/identity_map.json", "{\"local@example.com\": \"local-gh\"}");
  const auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, HasSubstr("\n  local-gh                       commits=3     +25/-8"));
  EXPECT_THAT(result.out, Not(HasSubstr("unresolved")));
  // Every author is resolved: no count line, but the empty line before the summary stays.
  EXPECT_THAT(result.out, HasSubstr("Shell (20), Other (13)\n\nsending: 2 author(s)"));
}

TEST_F(AnalyzeTest, LayoutEdgeCases) {
  // The name is longer than the name column. The expected line shows it followed by a single space
  // instead of being padded or cut.
  const RepoBuilder::Author long_name{"A Very Long Author Name That Exceeds Thirty", "long@x.org"};
  const RepoBuilder::Author tie{"Tie", "tie@x.org"};
  const RepoBuilder::Author merger{"Merger", "merge@x.org"};
  RepoBuilder builder(repo_path());
  // The files add 1+2+2+3+4+5 = 17 lines, tying Tie's 17. The date is shown as 2024-03-05, the
  // author's local day, though in UTC it is already 03-06.
  builder.commit(long_name, git_date("2024-03-05T23:30:00", "-0500"))
      .set_file("a.py", lines(1))
      .set_file("b.go", lines(2))
      .set_file("c.rs", lines(2))
      .set_file("d.rb", lines(3))
      .set_file("e.c", lines(4))
      .set_file("f.md", lines(5));
  builder.commit(tie, git_date("2024-03-06T10:00:00", "+0000")).set_file("t.txt", lines(17));
  // The vendor path makes all 50 lines excluded, giving +0/-0. The "34 lines" below is then 17 +
  // 17 + 0.
  builder.commit(merger, git_date("2024-03-07T10:00:00", "+0000")).set_file("vendor/lib.js", lines(50));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  // Both have 17 lines added: git names the newer commit's author first.
  EXPECT_THAT(result.out,
              HasSubstr("  Tie                            commits=1     +17/-0 [2024-03-06 .. 2024-03-06]\n"));
  // The long name's line has no padding, only one space before commits=.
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
  EXPECT_THAT(result.out, HasSubstr("sending: 3 author(s), 34 lines"));
}

TEST_F(AnalyzeTest, RealWorldNamesWithBarsAndLatin1Bytes) {
  RepoBuilder builder(repo_path());
  // A '|' in a name must not break the '|'-separated fields of git's log format.
  builder.commit({"Alpha | Beta", "ab@x.org"}, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(1));
  // The byte is not valid UTF-8, so the name is shown with the U+FFFD replacement character,
  // encoded as EF BF BD.
  builder.commit({"Jos\xE9", "jose@x.org"}, git_date("2024-03-06T10:00:00", "+0000")).set_file("b.c", lines(2));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("  Alpha | Beta                   commits=1"));
  EXPECT_THAT(result.out, HasSubstr("  Jos\xEF\xBF\xBD                           commits=1"));
}

TEST_F(AnalyzeTest, MergeCommitsCountButAddNoLines) {
  RepoBuilder builder(repo_path());
  builder.commit(kLocal, git_date("2024-03-01T10:00:00", "+0000")).set_file("a.c", lines(1));
  builder.commit(kLocal, git_date("2024-03-02T10:00:00", "+0000"), "topic").set_file("b.c", lines(2));
  // The merge commit re-sets b.c to the content it already has from topic. octo-dev's line shows
  // one commit with +0/-0: the merge is counted but adds nothing.
  builder.commit(kOcto, git_date("2024-03-03T10:00:00", "+0000")).merge_from("topic").set_file("b.c", lines(2));
  const auto repo = builder.build();
  const auto result = kestrovane({"analyze", repo.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("  octo-dev                       commits=1     +0/-0 [2024-03-03 .. 2024-03-03]\n"));
}

TEST_F(AnalyzeTest, InterruptStopsGitAndPrintsTheAbortNotice) {
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(repo_path());
  // The harness interrupts the run once the fake git has written its pid file, so git is known to
  // be running at that moment.
  const auto result = kestrovane({"analyze", repo_path().string()},
                                 {.env = fake_git_env(bin, "exec sleep 30"), .interrupt_when_exists = bin / "git.pid"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "\nAborted.\n");
  // The pid stays the sleep's after exec. kill with signal 0 only checks whether that process
  // exists, so a non-zero result means it is gone.
  const pid_t git_pid = std::stoi(read_file_text(bin / "git.pid"));
  EXPECT_NE(::kill(git_pid, 0), 0) << "git is still running";
}

TEST_F(AnalyzeTest, ClosedStandardOutputIsOneErrorLine) {
  const auto repo = build_example_repo(repo_path());
  // Writing to a closed descriptor fails with EBADF, which must be reported as one error line with
  // status 1.
  const auto result = kestrovane({"analyze", repo.string()}, {.close_stdout = true});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: could not write to standard output: Bad file descriptor\n");
}

TEST_F(AnalyzeTest, AReaderThatGoesAwayEndsItQuietlyBySigpipeAsGitDoes) {
  const auto repo = build_example_repo(repo_path());
  // When the reader of standard output is gone, the process is expected to die from SIGPIPE,
  // reported as 128 plus the signal number, with nothing on standard error.
  const auto result = kestrovane({"analyze", repo.string()}, {.stdout_reader_gone = true});
  EXPECT_EQ(result.status, 128 + SIGPIPE);
  EXPECT_EQ(result.err, "");
}

TEST_F(AnalyzeTest, HelpAndBareGroups) {
  // --help wins even after a path that does not exist, and prints usage to standard output with
  // status 0.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"identity", "--help"}, {"submit", "--help"}, {"analyze", "/missing", "--help"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("Usage: kestrovane"));
    EXPECT_EQ(result.err, "");
  }
  // With no command, or a group given without a subcommand, usage and the command list go to
  // standard error with status 2.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"ai"}, {"identity"}, {"auth"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Usage: kestrovane"));
    EXPECT_THAT(result.err, HasSubstr("Commands:"));
  }
  const auto root = kestrovane({"--help"});
  // The root help lists commands in alphabetical order.
  EXPECT_LT(root.out.find("  ai "), root.out.find("  analyze "));
  EXPECT_LT(root.out.find("  analyze "), root.out.find("  auth "));
  EXPECT_LT(root.out.find("  auth "), root.out.find("  identity "));
  EXPECT_LT(root.out.find("  identity "), root.out.find("  submit "));
}

}  // namespace
}  // namespace kv::test
