// The analysis against real git on repositories that try to subvert it:
// runs analyze_repo in this process with the system's git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/real_git_fixture.h"
#include "kestrovane_cli/git_analysis.h"
#include "support/interrupt.h"

namespace kv::test {
namespace {

using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// A commit carrying a gpgsig header is written on top by hand, and the repository's config asks
// git to show signatures through a program of the repository's choosing; the analysis must neither
// run that program nor lose the commit. The signed commit reuses its parent's tree, so it counts
// as a commit with no lines: 2 commits and 2 lines added, both lines from the first commit.
TEST_F(RealGitTest, SignatureProgramOfTheRepositoryNeverRuns) {
  RepoBuilder builder(dir_ / "repo");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  const auto repo = builder.build();
  // A signed commit on top: showing signatures would run gpg.program on it.
  const std::string tree = git(repo, {"rev-parse", "HEAD^{tree}"}).out.substr(0, 40);
  // rev-parse prints the 40 hex digits and a newline; substr(0, 40) keeps only the digits for the
  // commit text.
  const std::string parent = git(repo, {"rev-parse", "HEAD"}).out.substr(0, 40);
  const std::string signed_commit = "tree " + tree + "\nparent " + parent +
                                    "\nauthor Ann <ann@x.org> 1709640000 +0000\ncommitter Ann <ann@x.org> "
                                    "1709640000 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n \n abc\n -----END PGP "
                                    "SIGNATURE-----\n\nsigned\n";
  // hash-object -w --stdin stores the text as a commit object and prints its id; update-ref then
  // makes that commit the tip of main without any checkout.
  const std::string sha = git(repo, {"hash-object", "-t", "commit", "-w", "--stdin"}, signed_commit).out.substr(0, 40);
  git(repo, {"update-ref", "refs/heads/main", sha});
  // One script stands for all three signing programs, so whichever one git chose, the marker check
  // below would catch it; the failure message prints what the marker holds.
  const auto evil = marker_script("gpg");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{{"log.showSignature", "true"},
                                                                                   {"gpg.program", evil},
                                                                                   {"gpg.ssh.program", evil},
                                                                                   {"gpg.x509.program", evil}}) {
    git(repo, {"config", key, value});
  }
  const auto authors = analyze(repo);
  EXPECT_FALSE(std::filesystem::exists(marker())) << read_file_text(marker());
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].commit_count, 2u);
  EXPECT_EQ(authors[0].lines_added, 2u);
}

// The clone has both commits but, with blob:none and no checkout, none of the file contents, so
// any diff needs objects only the origin has. Getting them would mean running the upload-pack or
// ssh program the clone names; the run must instead fail with git's exit status 128 and no marker
// written.
TEST_F(RealGitTest, PartialCloneNeverFetchesAndFailsWithGitsStatus) {
  RepoBuilder builder(dir_ / "origin");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  builder.commit(kAnn, git_date("2024-03-06T10:00:00", "+0000")).set_file("a.c", lines(3));
  const auto origin = builder.build();
  // Without this the origin would not serve a filtered clone.
  git(origin, {"config", "uploadpack.allowFilter", "true"});
  const auto clone = dir_ / "clone";
  git(dir_.path(), {"clone", "-q", "--filter=blob:none", "--no-checkout", "file://" + origin.string(), clone.string()});
  // The clone's own config asks for its transport and runs a program of its choice.
  git(clone, {"config", "remote.origin.uploadpack", marker_script("upload-pack").string()});
  // Lets the file transport run, so a lazy fetch would not be stopped by git's protocol policy and
  // only the analysis itself keeps it from happening.
  git(clone, {"config", "protocol.file.allow", "always"});
  git(clone, {"config", "core.sshCommand", marker_script("ssh").string()});
  // The lambda lets AnalysisError escape from analyze; its message must report git's status 128.
  EXPECT_THAT([&] { analyze(clone); }, ThrowsMessage<AnalysisError>(HasSubstr("returned non-zero exit status 128")));
  EXPECT_FALSE(std::filesystem::exists(marker())) << read_file_text(marker());
}

// Each variable below, if git obeyed it, would point git at b's directory, work tree, objects,
// index, namespace or shallow file. The result must still be a's single author with 1 line, not
// Bob with 5.
TEST_F(RealGitTest, OnlyTheNamedRepositoryIsAnalysed) {
  RepoBuilder a(dir_ / "a");
  a.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(1));
  const auto repo_a = a.build();
  RepoBuilder b(dir_ / "b");
  b.commit({"Bob", "bob@x.org"}, git_date("2024-03-05T10:00:00", "+0000")).set_file("b.c", lines(5));
  const auto repo_b = b.build();
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"GIT_DIR", (repo_b / ".git").string()},
           {"GIT_WORK_TREE", repo_b.string()},
           {"GIT_COMMON_DIR", (repo_b / ".git").string()},
           {"GIT_OBJECT_DIRECTORY", (repo_b / ".git/objects").string()},
           {"GIT_ALTERNATE_OBJECT_DIRECTORIES", (repo_b / ".git/objects").string()},
           {"GIT_INDEX_FILE", (repo_b / ".git/index").string()},
           {"GIT_NAMESPACE", "other"},
           {"GIT_PREFIX", "sub/"},
           {"GIT_SHALLOW_FILE", (dir_ / "shallow").string()},
       }) {
    set_variable(name, value);
  }
  const auto authors = analyze(repo_a);
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].author_email, "ann@x.org");
  EXPECT_EQ(authors[0].lines_added, 1u);
}

// The second commit deletes a.c and adds b.c, both made by lines(2). With renames off, as the
// caller asks through git's environment config, this is a removal and an addition: 2 + 2 = 4 lines
// added and 2 removed; a detected rename would report neither.
TEST_F(RealGitTest, CallersConfigurationStaysInFront) {
  RepoBuilder builder(dir_ / "repo");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  builder.commit(kAnn, git_date("2024-03-06T10:00:00", "+0000")).delete_file("a.c").set_file("b.c", lines(2));
  const auto repo = builder.build();
  // The caller's own entry (no rename detection) still applies.
  set_variable("GIT_CONFIG_COUNT", "1");
  set_variable("GIT_CONFIG_KEY_0", "diff.renames");
  set_variable("GIT_CONFIG_VALUE_0", "false");
  const auto authors = analyze(repo);
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].lines_added, 4u);
  EXPECT_EQ(authors[0].lines_removed, 2u);
}

// The name carries carriage returns around text shaped like the analysis's commit header and a
// numstat line. Read as one name, it gives one author whose handle is the whole string and 2
// lines; split on the carriage returns, it would add a Forged author or 9999 lines.
TEST_F(RealGitTest, CarriageReturnInAnAuthorNameForgesNothing) {
  const std::string name = "Ann\r@@COMMIT@@0123|Forged|forged@x.org|2020-01-01T00:00:00+00:00\r9999\t0\tforged.py";
  RepoBuilder builder(dir_ / "repo");
  builder.commit({name, "ann@x.org"}, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  const auto authors = analyze(builder.build());
  ASSERT_EQ(authors.size(), 1u);
  EXPECT_EQ(authors[0].github_handle, name);
  EXPECT_EQ(authors[0].lines_added, 2u);
}

// Who wrote what, as the single run and a parallel one each see it.
std::vector<std::string> authors_in_both_modes(const std::filesystem::path& repo) {
  SystemProcessRunner runner;
  std::vector<std::string> seen;
  // Two passes: jobs unset for the single run, then 2 jobs; the prefix "single:" or "jobs:" tells
  // which pass a line came from.
  for (const std::optional<std::size_t> jobs : {std::optional<std::size_t>(), std::optional<std::size_t>(2)}) {
    // Seeded afresh in each pass, so both modes start from the same random state.
    Random random(1);
    std::string text = jobs ? "jobs:" : "single:";
    try {
      for (const auto& a : analyze_repo(repo, nullptr, runner, random, {.jobs = jobs, .min_commits_per_job = 1})) {
        text += " " + *a.github_handle + " <" + *a.author_email + "> " + std::to_string(a.commit_count) + " +" +
                std::to_string(a.lines_added) + ";";
      }
    } catch (const AnalysisError& e) {
      // A failure becomes part of the text instead of ending the test, so the comparison shows
      // which mode failed and why.
      text += std::string(" failed: ") + e.what();
    }
    seen.push_back(text);
  }
  return seen;
}

// The history mixes an ASCII author, the name below in UTF-8 and a commit whose header declares
// ISO-8859-1. Under each encoding setting, whether in the repository, the home directory or git
// -c, both modes must report every name in UTF-8.
TEST_F(RealGitTest, AuthorsComeOutInUtf8WhateverEncodingGitIsConfiguredFor) {
  const std::string japanese = "\xE5\xB1\xB1\xE7\x94\xB0\xE5\xA4\xAA\xE9\x83\x8E";  // Yamada Taro
  RepoBuilder builder(dir_ / "repo");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  builder.commit({japanese, "taro@x.org"}, git_date("2024-03-06T10:00:00", "+0900")).set_file("b.c", lines(3));
  const auto repo = builder.build();
  // A commit recording its own encoding, its author's name in Latin-1.
  const std::string tree = git(repo, {"rev-parse", "HEAD^{tree}"}).out.substr(0, 40);
  const std::string parent = git(repo, {"rev-parse", "HEAD"}).out.substr(0, 40);
  // \xE9 is é in Latin-1; the expected text below holds it as the UTF-8 pair \xC3\xA9.
  const std::string latin1 = "tree " + tree + "\nparent " + parent +
                             "\nauthor Jos\xE9 <jose@x.org> 1709805600 +0100\ncommitter Jos\xE9 <jose@x.org> "
                             "1709805600 +0100\nencoding ISO-8859-1\n\nhola\n";
  git(repo, {"update-ref", "refs/heads/main",
             git(repo, {"hash-object", "-t", "commit", "-w", "--stdin"}, latin1).out.substr(0, 40)});
  // The hand-made commit reuses its parent's tree, so the Latin-1 author has 1 commit and +0; the
  // other two add 3 and 2, as lines(3) and lines(2) made them.
  const std::string expected =
      " Jos\xC3\xA9 <jose@x.org> 1 +0; " + japanese + " <taro@x.org> 1 +3; Ann <ann@x.org> 1 +2;";

  // The user's own configuration, in the home directory, and what `git -c`
  // hands down, as well as the repository's.
  set_variable("GIT_CONFIG_GLOBAL", std::nullopt);
  // The three places a setting can come from, each applied differently in the loop below.
  enum class Where { kRepository, kGlobal, kGitDashC };
  const struct {
    std::string key, value;
    Where where;
  } cases[] = {
      {"i18n.logOutputEncoding", "UTF-16", Where::kRepository}, {"i18n.logOutputEncoding", "UTF-7", Where::kRepository},
      {"i18n.logOutputEncoding", "IBM037", Where::kRepository}, {"i18n.logOutputEncoding", "Shift_JIS", Where::kGlobal},
      {"i18n.commitEncoding", "UTF-16", Where::kRepository},    {"i18n.logOutputEncoding", "UTF-16", Where::kGitDashC},
  };
  for (const auto& c : cases) {
    const bool global = c.where == Where::kGlobal;
    // With GIT_CONFIG_GLOBAL unset, git reads ~/.gitconfig. A global case writes its key split at
    // the dot, e.g. a section [i18n] with logOutputEncoding = Shift_JIS; every other case writes
    // the file empty, so no earlier case's setting stays behind. The split assumes a four-letter
    // section name.
    write_file(home() / ".gitconfig",
               global ? "[" + c.key.substr(0, 4) + "]\n\t" + c.key.substr(5) + " = " + c.value + "\n" : "");
    if (c.where == Where::kRepository) git(repo, {"config", c.key, c.value});
    // git -c hands its settings down to the git processes it starts through this variable, each
    // pair written as 'key'='value'.
    if (c.where == Where::kGitDashC) set_variable("GIT_CONFIG_PARAMETERS", "'" + c.key + "'='" + c.value + "'");
    // Left to itself, git would print the names in this configuration's encoding.
    ASSERT_NE(git(repo, {"log", "--format=%an"}).out, "Jos\xC3\xA9\n" + japanese + "\nAnn\n") << c.value;
    // Both modes are compared in one expectation, so the single run and the two-job run must agree
    // with each other and with the expected UTF-8 text.
    EXPECT_EQ(authors_in_both_modes(repo), (std::vector<std::string>{"single:" + expected, "jobs:" + expected}))
        << c.key << " = " << c.value;
    // Undone after each case so the next case meets only its own setting.
    if (c.where == Where::kRepository) git(repo, {"config", "--unset", c.key});
    if (c.where == Where::kGitDashC) set_variable("GIT_CONFIG_PARAMETERS", std::nullopt);
  }
}

// The name is chosen so that git, told to print in IBM037, re-encodes it into bytes forming a
// header line and a numstat line; the analysis must still count one author with 1 commit and 1
// line.
TEST_F(RealGitTest, AuthorNameThatAnotherEncodingTurnsIntoHeadersForgesNothing) {
  // Read as IBM037, these bytes are the name's UTF-8: git asked for that
  // encoding would print a header and a numstat line of their choosing.
  const std::string forged =
      "\n@@COMMIT@@0123456789abcdef0123456789abcdef01234567|Forged|forged@x.org|2020-01-01T00:00:00+00:00\n"
      "9999\t0\tforged.py\n";
  // iconv reads the wanted output as IBM037 and gives its UTF-8 text; that text becomes the author
  // name, so encoding it back to IBM037 yields forged exactly.
  const RunResult decoded = run_program("/usr/bin/iconv", {"-f", "IBM037", "-t", "UTF-8"}, {.stdin_text = forged});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string name = decoded.out;
  RepoBuilder builder(dir_ / "repo");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  builder.commit({name, "mallory@x.org"}, git_date("2024-03-06T10:00:00", "+0000")).set_file("b.c", lines(1));
  const auto repo = builder.build();
  git(repo, {"config", "i18n.logOutputEncoding", "IBM037"});
  // Confirms the premise: plain git log, under this config, really prints the forged lines.
  ASSERT_THAT(git(repo, {"log", "--format=%an"}).out, HasSubstr(forged));

  const std::string expected = " " + name + " <mallory@x.org> 1 +1; Ann <ann@x.org> 1 +2;";
  EXPECT_EQ(authors_in_both_modes(repo), (std::vector<std::string>{"single:" + expected, "jobs:" + expected}));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST_F(RealGitTest, ParallelRunGivesWhatTheSingleRunGives) {
  const RepoBuilder::Author people[] = {{"Ann", "ann@x.org"},
                                        {"Ann Later", "ann@x.org"},
                                        {"Bob", "Bob@x.org"},
                                        {"Octo", "7+octo@users.noreply.github.com"}};
  RepoBuilder builder(dir_ / "repo");
  const char* offsets[] = {"+0100", "+0000", "-0500", "+0530"};
  for (int i = 0; i < 40; ++i) {
    // Some commits share an instant written in another offset.
    const std::string hour = std::to_string(10 + i % 3);
    // Commits 4, 13, 22 and 31 go on topic (i % 9 == 4), and at commits 8, 17, 26 and 35 topic is
    // merged back (i % 9 == 8).
    builder.commit(people[i % 4],
                   git_date("2024-03-" + std::to_string(10 + i / 3) + "T" + hour + ":00:00", offsets[i % 4]),
                   i % 9 == 4 ? "topic" : "main");
    builder.set_file("src/f" + std::to_string(i % 5) + ".py", lines(i + 1, "v" + std::to_string(i)));
    if (i % 7 == 0) builder.set_file("vendor/lib" + std::to_string(i) + ".js", lines(3));
    // The length 3 is needed: built from the pointer alone, the string would stop at the leading
    // NUL and be empty.
    if (i % 6 == 0) builder.set_file("img" + std::to_string(i) + ".png", std::string("\0\1\2", 3));
    // At i = 5, 15, 25 and 35 a source file is deleted and a file with i lines of an earlier label
    // appears, so moved content takes part in the comparison.
    if (i % 10 == 5)
      builder.delete_file("src/f" + std::to_string(i % 5) + ".py")
          .set_file("moved" + std::to_string(i) + ".py", lines(i, "v" + std::to_string(i - 5)));
    if (i % 9 == 8) builder.merge_from("topic");
  }
  const auto repo = builder.build();
  SystemProcessRunner runner;
  Random single_random(5);
  // Random is seeded 5 here and in each parallel pass, so a difference can only come from
  // splitting the work.
  const std::string single = described(analyze_repo(repo, nullptr, runner, single_random));
  ASSERT_THAT(single, HasSubstr("ann@x.org Ann "));
  for (const std::size_t jobs : {1, 2, 3, 4}) {
    Random random(5);
    EXPECT_EQ(described(analyze_repo(repo, nullptr, runner, random, {.jobs = jobs, .min_commits_per_job = 1})), single)
        << jobs << " jobs";
  }
}

// A bare clone and the repository it came from, each analysed with its own cache directory: both
// must give one author and create commits.sqlite3.
TEST_F(RealGitTest, ABareRepositoryIsKeptInTheCacheAsOneWithAWorkTreeIs) {
  RepoBuilder builder(dir_ / "repo");
  builder.commit(kAnn, git_date("2024-03-05T10:00:00", "+0000")).set_file("a.c", lines(2));
  const auto repo = builder.build();
  const auto bare = dir_ / "bare.git";
  git(repo, {"clone", "-q", "--bare", ".", bare.string()});
  for (const auto& path : {repo, bare}) {
    // The directories are named cache-repo and cache-bare.git, so the second run cannot find the
    // first run's database.
    const auto cache_dir = dir_ / ("cache-" + path.filename().string());
    SystemProcessRunner runner;
    Random random(1);
    AnalysisOptions options;
    options.cache.emplace().directory = cache_dir;
    ASSERT_EQ(analyze_repo(path, nullptr, runner, random, options).size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(cache_dir / "commits.sqlite3")) << path;
  }
}

// The fake git answers rev-list with four commits and otherwise records its pid and sleeps a
// minute, so four workers hang. A forked child runs the analysis in its own process group and only
// it receives SIGINT; it must exit with status 1, and every sleeping git must be gone.
TEST_F(RealGitTest, InterruptStopsEveryWorkerWhenOnlyTheProgramGetsIt) {
  // A git that lists four commits, then, as a worker, waits forever.
  const auto bin = dir_ / "bin";
  const auto pids = dir_ / "pids";
  std::filesystem::create_directories(pids);
  // Each pid is written to a .new file and then renamed, so the parent never reads a half-written
  // number; exec keeps the pid, so the recorded pid is that of the sleep.
  write_file(bin / "git",
             "#!/bin/sh\nif [ \"$3\" = rev-list ]; then printf 'a\\nb\\nc\\nd\\n'; exit 0; fi\n"
             "echo $$ > '" +
                 pids.string() + "/'$$.new && mv '" + pids.string() + "/'$$.new '" + pids.string() +
                 "/'$$\nexec sleep 60\n");
  std::filesystem::permissions(bin / "git", std::filesystem::perms::owner_all);
  set_variable("PATH", bin.string() + ":/usr/bin:/bin");

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In a process group of its own: the interrupt reaches it alone.
    ::setpgid(0, 0);
    install_interrupt_handler();
    SystemProcessRunner runner;
    Random random(1);
    // Whatever analyze_repo does, the child then ends with _exit(0), skipping exit handlers
    // inherited through fork; a status of 1 therefore shows the run ended by another path.
    try {
      analyze_repo(dir_.path(), nullptr, runner, random, {.jobs = 4, .min_commits_per_job = 1});
    } catch (...) {
    }
    ::_exit(0);
  }
  std::vector<pid_t> workers;
  // Polls every 10 ms for up to 1000 rounds, about 10 seconds, until four finished pid files
  // exist, ignoring .new files still being written.
  for (int wait = 0; wait < 1000 && workers.size() < 4; ++wait) {
    ::usleep(10000);
    workers.clear();
    for (const auto& entry : std::filesystem::directory_iterator(pids)) {
      if (entry.path().extension() != ".new") workers.push_back(std::stoi(entry.path().filename().string()));
    }
  }
  ASSERT_EQ(workers.size(), 4u);
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // kill with signal 0 only checks whether the process exists; it must fail for each worker.
  for (const pid_t worker : workers) EXPECT_NE(::kill(worker, 0), 0) << "worker " << worker << " still runs";
}

}  // namespace
}  // namespace kv::test
