// The commit cache against real git, in this process: whatever changed
// between two runs, and whatever happened to the cache, a run with the cache
// gives what a run without it gives at that moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "e2e/real_git_fixture.h"

namespace kv::test {
namespace {

const RepoBuilder::Author kBob{"Bob", "bob@x.org"};

// Passes every run on to the system's runner and records what git was asked
// to do (the words after `git -C <path>`).
class RecordingRunner : public ProcessRunner {
 public:
  ProcessResult run(const std::vector<std::string>& argv, const OutputSink& on_stdout,
                    const ProcessOptions& how) override {
    {
      std::lock_guard lock(mutex_);
      std::string words;
      for (std::size_t i = argv.size() > 3 && argv[1] == "-C" ? 3 : 1; i < argv.size(); ++i) words += argv[i] + " ";
      commands_.push_back(words);
    }
    return system_.run(argv, on_stdout, how);
  }
  // Whether git was asked to show commits (`git log` in either mode).
  bool showed_commits() const {
    return std::any_of(commands_.begin(), commands_.end(), [](const auto& c) { return c.starts_with("log "); });
  }
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  SystemProcessRunner system_;
  std::mutex mutex_;
  std::vector<std::string> commands_;
};

// The analysis's result as text, or its failure.
std::string result_of(const std::function<std::vector<AuthorStats>()>& analysis) {
  try {
    return described(analysis());
  } catch (const AnalysisError& e) {
    return std::string("failed: ") + e.what();
  }
}

class CommitCacheGitTest : public RealGitTest {
 protected:
  std::filesystem::path cache_dir() const { return home() / ".cache" / "kestrovane"; }
  std::filesystem::path database() const { return cache_dir() / "commits.sqlite3"; }
  CommitCacheSettings settings() const { return {.directory = cache_dir()}; }

  std::string cached(const std::filesystem::path& repo, std::optional<std::size_t> jobs = std::nullopt,
                     RecordingRunner* recorder = nullptr) {
    RecordingRunner own;
    RecordingRunner& runner = recorder != nullptr ? *recorder : own;
    Random random(5);
    return result_of([&] {
      return analyze_repo(repo, nullptr, runner, random, {.jobs = jobs, .min_commits_per_job = 1, .cache = settings()});
    });
  }
  std::string uncached(const std::filesystem::path& repo) {
    SystemProcessRunner runner;
    Random random(5);
    return result_of([&] { return analyze_repo(repo, nullptr, runner, random); });
  }

  // Seven commits by two authors: a rename, a path that git quotes, files
  // in a subdirectory, a commit of its own file that a rebase can drop.
  RepoBuilder history(const std::filesystem::path& dir) {
    RepoBuilder builder(dir);
    const auto day = [](int d) { return git_date("2024-03-0" + std::to_string(d) + "T10:00:00", "+0100"); };
    builder.commit(kAnn, day(1)).set_file("a.c", lines(20)).set_file("sub/x.c", lines(5));
    builder.set_file("old.py", lines(12, "r"));
    builder.commit(kBob, day(2)).set_file("a.c", lines(25));
    builder.commit(kAnn, day(3)).delete_file("old.py").set_file("moved.py", lines(12, "r") + "extra\n");
    builder.commit(kBob, day(4)).set_file("\xC3\xA9t\xC3\xA9.rs", lines(3)).set_file("sub/y.c", lines(4));
    builder.commit(kAnn, day(5)).set_file("drop.go", lines(7));
    builder.commit(kBob, day(6)).set_file("a.c", lines(26));
    builder.commit(kAnn, day(7)).set_file("sub/x.c", lines(6));
    return builder;
  }
  // What git needs to write commits of its own.
  static std::map<std::string, std::optional<std::string>> committer() {
    return {
        {"GIT_COMMITTER_NAME", "Cy"}, {"GIT_COMMITTER_EMAIL", "cy@x.org"}, {"GIT_COMMITTER_DATE", "1710000000 +0000"}};
  }
};

TEST_F(CommitCacheGitTest, AnUnchangedRepositoryIsNotEvenListedAndNewCommitsAloneAreShown) {
  RepoBuilder builder = history(dir_ / "repo");
  const auto repo = builder.build();
  const std::string expected = uncached(repo);
  EXPECT_EQ(cached(repo), expected);  // kept while it streams

  for (const std::optional<std::size_t> jobs : {std::optional<std::size_t>(), std::optional<std::size_t>(2)}) {
    RecordingRunner again;
    EXPECT_EQ(cached(repo, jobs, &again), expected);
    EXPECT_FALSE(again.showed_commits()) << ::testing::PrintToString(again.commands());
    // The refs did not move: the commits are listed as they were last time.
    EXPECT_THAT(again.commands(), ::testing::Not(::testing::Contains(::testing::StartsWith("rev-list "))));
  }

  builder.commit(kBob, git_date("2024-03-08T10:00:00", "+0100")).set_file("b.py", lines(3));
  builder.build();
  const std::string grown = uncached(repo);
  ASSERT_NE(grown, expected);
  RecordingRunner after;
  EXPECT_EQ(cached(repo, std::nullopt, &after), grown);
  EXPECT_THAT(after.commands(), ::testing::Contains(::testing::StartsWith("log --no-walk=unsorted --stdin ")));
  EXPECT_THAT(after.commands(), ::testing::Contains("rev-list --all "));
  EXPECT_EQ(cached(repo, 2), grown);
}

class CommitCacheChangeTest;

// A change between two runs to something that shapes git's output.
struct Change {
  const char* name;
  // The repository analysed, made from the one of `history` at `repo`.
  std::function<std::filesystem::path(CommitCacheChangeTest&, const std::filesystem::path& repo)> analysed;
  std::function<void(CommitCacheChangeTest&, const std::filesystem::path& analysed)> apply;
};

class CommitCacheChangeTest : public CommitCacheGitTest, public ::testing::WithParamInterface<Change> {
 public:
  using CommitCacheGitTest::committer;
  using CommitCacheGitTest::git;
  using CommitCacheGitTest::home;
  using CommitCacheGitTest::set_variable;
  std::filesystem::path dir() const { return dir_.path(); }
};

TEST_P(CommitCacheChangeTest, GivesWhatARunWithoutTheCacheGives) {
  const auto repo = history(dir_ / "repo").build();
  const auto path = GetParam().analysed(*this, repo);
  const std::string before = uncached(path);
  ASSERT_EQ(cached(path), before);
  ASSERT_EQ(cached(path), before);  // read back

  GetParam().apply(*this, path);
  const std::string after = uncached(path);
  ASSERT_NE(after, before) << "the change must show in the result";
  EXPECT_EQ(cached(path), after);
  EXPECT_EQ(cached(path, 2), after);  // read back, in the other mode
}

std::filesystem::path same(CommitCacheChangeTest&, const std::filesystem::path& repo) { return repo; }

std::function<void(CommitCacheChangeTest&, const std::filesystem::path&)> configure(std::string key,
                                                                                    std::string value) {
  return [=](CommitCacheChangeTest& t, const std::filesystem::path& repo) { t.git(repo, {"config", key, value}); };
}

std::function<void(CommitCacheChangeTest&, const std::filesystem::path&)> write(
    std::function<std::filesystem::path(CommitCacheChangeTest&, const std::filesystem::path&)> where) {
  return
      [=](CommitCacheChangeTest& t, const std::filesystem::path& repo) { write_file(where(t, repo), "*.c binary\n"); };
}

std::string sha_of(CommitCacheChangeTest& t, const std::filesystem::path& repo, const std::string& name) {
  return t.git(repo, {"rev-parse", name}).out.substr(0, 40);
}

#define KV_CHANGE(body) [](CommitCacheChangeTest & t, [[maybe_unused]] const std::filesystem::path& repo) body

const Change kChanges[] = {
    {"RenamesOff", same, configure("diff.renames", "false")},
    {"QuotePathOff", same, configure("core.quotePath", "false")},
    {"BigFileThreshold", same, configure("core.bigFileThreshold", "10")},
    {"RelativeToASubdirectory",
     [](CommitCacheChangeTest& t, const std::filesystem::path& repo) {
       t.git(repo, {"reset", "-q", "--hard"});  // checks the subdirectory out
       return repo / "sub";
     },
     configure("diff.relative", "true")},
    {"WorkTreeAttributes", same,
     write([](CommitCacheChangeTest&, const std::filesystem::path& repo) { return repo / ".gitattributes"; })},
    {"NestedWorkTreeAttributes", same,
     write([](CommitCacheChangeTest&, const std::filesystem::path& repo) { return repo / "sub" / ".gitattributes"; })},
    {"InfoAttributes", same,
     write([](CommitCacheChangeTest&, const std::filesystem::path& repo) { return repo / ".git/info/attributes"; })},
    {"GlobalAttributes", same,
     write([](CommitCacheChangeTest& t, const std::filesystem::path&) { return t.home() / ".config/git/attributes"; })},
    {"ReplacedCommit", same, KV_CHANGE({
       t.git(repo, {"replace", "--graft", sha_of(t, repo, "main~3")}, "", t.committer());
     })},
    {"DeepenedShallowClone",
     [](CommitCacheChangeTest& t, const std::filesystem::path& repo) {
       const auto clone = t.dir() / "clone";
       t.git(t.dir(), {"clone", "-q", "--depth", "2", "file://" + repo.string(), clone.string()});
       return clone;
     },
     KV_CHANGE({
       t.git(repo, {"fetch", "-q", "--deepen", "2"});
     })},
    {"RebasedAndPruned", same, KV_CHANGE({
       t.git(repo, {"reset", "-q", "--hard"});
       t.git(repo, {"rebase", "-q", "--onto", "main~3", "main~2", "main"}, "", t.committer());
       t.git(repo, {"reflog", "expire", "--expire=now", "--all"});
       t.git(repo, {"gc", "-q", "--prune=now"});
     })},
    {"AnotherGitOnThePath", same, KV_CHANGE({
       write_file(t.dir() / "bin/git", "#!/bin/sh\nexec /usr/bin/git -c diff.renames=false \"$@\"\n");
       std::filesystem::permissions(t.dir() / "bin/git", std::filesystem::perms::owner_all);
       t.set_variable("PATH", (t.dir() / "bin").string() + ":/usr/bin:/bin");
     })},
    {"ConfigurationInTheEnvironment", same, KV_CHANGE({
       t.set_variable("GIT_CONFIG_COUNT", "1");
       t.set_variable("GIT_CONFIG_KEY_0", "core.bigFileThreshold");
       t.set_variable("GIT_CONFIG_VALUE_0", "10");
     })},
};

#undef KV_CHANGE

INSTANTIATE_TEST_SUITE_P(Cases, CommitCacheChangeTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

// What the damaged run cannot do, as root: with kFileModes, file modes bind
// it as they bind any other user (it runs without the capabilities that let
// root pass them; without this, "unreadable" and "read-only" could not be
// tested as root); with kFullDisk, no file it writes grows past 64 KiB:
// room for a new database and its log of writes, not for the new commit's
// output on top.
enum class Limit { kNone, kFileModes, kFullDisk };

// What happened to a warm cache before a run that also has a new commit to
// keep. `apply` returns what to do once that run has ended.
struct Damage {
  const char* name;
  std::function<std::function<void()>(const std::filesystem::path& dir, const std::filesystem::path& database)> apply;
  Limit limit;
  // Whether the next run finds the new commit missing (nothing could be kept
  // in the damaged run), and whether the one after it reads every commit from
  // the cache (a damaged file was replaced).
  bool next_shows_commits;
  bool then_all_kept;
};

class CommitCacheDamageTest : public CommitCacheGitTest, public ::testing::WithParamInterface<Damage> {
 protected:
  // A cached run in a child process under `limit`.
  std::string cached_in_child(const std::filesystem::path& repo, Limit limit) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(pipe_fds[0]);
      if (limit == Limit::kFileModes) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        ::syscall(SYS_capget, &header, data);
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          data[capability / 32].effective &= ~(1u << (capability % 32));
          data[capability / 32].permitted &= ~(1u << (capability % 32));
        }
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
      }
      if (limit == Limit::kFullDisk) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{64 << 10, 64 << 10};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(2);
      }
      SystemProcessRunner runner;
      Random random(5);
      // A run waiting on a locked database gives up sooner than by default.
      auto quick = settings();
      quick.busy_timeout_ms = 200;
      const std::string result = result_of(
          [&] { return analyze_repo(repo, nullptr, runner, random, {.min_commits_per_job = 1, .cache = quick}); });
      const bool written = ::write(pipe_fds[1], result.data(), result.size()) == static_cast<ssize_t>(result.size());
      ::_exit(written ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return result;
  }
};

TEST_P(CommitCacheDamageTest, GivesWhatARunWithoutTheCacheGivesAndRecovers) {
  RepoBuilder builder = history(dir_ / "repo");
  const auto repo = builder.build();
  ASSERT_EQ(cached(repo), uncached(repo));
  // Over 40 KiB of output in one commit.
  builder.commit(kBob, git_date("2024-03-08T10:00:00", "+0100"));
  for (int i = 0; i < 1000; ++i) builder.set_file("pkg/module_with_a_long_name_" + std::to_string(i) + ".py", "x\n");
  builder.build();
  const std::string expected = uncached(repo);

  const auto after = GetParam().apply(cache_dir(), database());
  EXPECT_EQ(cached_in_child(repo, GetParam().limit), expected);
  if (after) after();

  RecordingRunner next;
  EXPECT_EQ(cached(repo, std::nullopt, &next), expected);
  EXPECT_EQ(next.showed_commits(), GetParam().next_shows_commits) << ::testing::PrintToString(next.commands());
  RecordingRunner then;
  EXPECT_EQ(cached(repo, std::nullopt, &then), expected);
  EXPECT_EQ(then.showed_commits(), !GetParam().then_all_kept) << ::testing::PrintToString(then.commands());
}

// Runs `sql` on the database from outside.
void execute(const std::filesystem::path& database, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

void chmod_or_fail(const std::filesystem::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0); }

using Paths = const std::filesystem::path&;
const std::function<void()> kNothing;

const Damage kDamages[] = {
    {"DirectoryMissing",
     [](Paths dir, Paths) {
       std::filesystem::remove_all(dir);
       return kNothing;
     },
     Limit::kNone, false, true},
    // The database and its log are there and writable: the cache still keeps.
    {"DirectoryReadOnly",
     [](Paths dir, Paths) {
       chmod_or_fail(dir, 0500);
       return [dir] { chmod_or_fail(dir, 0700); };
     },
     Limit::kFileModes, false, true},
    {"DirectoryUnreadable",
     [](Paths dir, Paths) {
       chmod_or_fail(dir, 0);
       return [dir] { chmod_or_fail(dir, 0700); };
     },
     Limit::kFileModes, true, true},
    {"DatabaseReadOnly",
     [](Paths, Paths database) {
       chmod_or_fail(database, 0400);
       return kNothing;
     },
     Limit::kFileModes, true, true},
    {"DatabaseUnreadable",
     [](Paths, Paths database) {
       chmod_or_fail(database, 0);
       return kNothing;
     },
     Limit::kFileModes, true, true},
    {"DirectoryOfSomeoneElse",
     [](Paths dir, Paths) {
       EXPECT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       return kNothing;
     },
     Limit::kNone, true, false},
    {"DatabaseOfSomeoneElse",
     [](Paths, Paths database) {
       EXPECT_EQ(::chown(database.c_str(), 65534, 65534), 0);
       return kNothing;
     },
     Limit::kNone, false, true},
    {"DatabaseLinkedOutOfTheDirectory",
     [](Paths dir, Paths database) -> std::function<void()> {
       const auto outside = dir.parent_path().parent_path() / "outside";
       write_file(outside, "kept");
       std::filesystem::remove(database);
       std::filesystem::create_symlink(outside, database);
       return [outside] { EXPECT_EQ(read_file_text(outside), "kept"); };
     },
     Limit::kNone, false, true},
    {"DatabaseTruncated",
     [](Paths, Paths database) {
       std::filesystem::resize_file(database, 1000);
       return kNothing;
     },
     Limit::kNone, false, true},
    {"DatabaseOfGarbage",
     [](Paths, Paths database) {
       write_file(database, std::string(70000, 'x'));
       return kNothing;
     },
     Limit::kNone, false, true},
    {"OneEntryAltered",
     [](Paths, Paths database) {
       // Bob's name in one entry becomes Eve's; its checksum stays.
       execute(database,
               "UPDATE entry SET output = CAST(replace(CAST(output AS TEXT), '|Bob|', '|Eve|') AS BLOB) WHERE id = "
               "(SELECT id FROM entry WHERE CAST(output AS TEXT) LIKE '%|Bob|%' LIMIT 1)");
       return kNothing;
     },
     Limit::kNone, false, true},
    {"DatabaseLockedByAnotherRun",
     [](Paths, Paths database) -> std::function<void()> {
       auto db = std::make_shared<sqlite3*>(nullptr);
       EXPECT_EQ(sqlite3_open(database.c_str(), db.get()), SQLITE_OK);
       EXPECT_EQ(sqlite3_exec(*db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
       return [db] {
         sqlite3_exec(*db, "ROLLBACK", nullptr, nullptr, nullptr);
         sqlite3_close(*db);
       };
     },
     Limit::kNone, true, true},
    {"DiskFullWhileSaving",
     [](Paths dir, Paths database) -> std::function<void()> {
       std::filesystem::remove_all(dir);
       return [database] {
         // The database was made; the output found no room.
         execute(database, "SELECT 1 FROM repository");
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
         sqlite3_stmt* count = nullptr;
         ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT (SELECT count(*) FROM repository), (SELECT count(*) FROM entry)", -1,
                                      &count, nullptr),
                   SQLITE_OK);
         ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
         EXPECT_EQ(sqlite3_column_int(count, 0), 1);
         EXPECT_EQ(sqlite3_column_int(count, 1), 0);
         sqlite3_finalize(count);
         sqlite3_close(db);
       };
     },
     Limit::kFullDisk, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommitCacheDamageTest, ::testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
