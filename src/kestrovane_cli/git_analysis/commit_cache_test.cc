/*
 * Tests CommitCache end to end: what one cache keeps is read back by a later cache for the same
 * repository and fingerprint. The fixture's helpers each open a fresh cache and let it go out of
 * scope, so every keep and lookup behaves like a separate run. The tests change the database
 * behind the cache's back with raw SQL and filesystem calls. They then check that damaged entries,
 * a damaged or misplaced cache directory, another run's lock and the size cap each lead to nothing
 * being found, never to an error or a wrong output.
 */
#include "kestrovane_cli/git_analysis/commit_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "testing/harness.h"

namespace kv {
namespace {

using test::TempDir;

// Distinct first characters let the LIKE patterns in alter() pick out each commit's row by the
// start of its output.
const std::string kShaA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kShaB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";

// One commit's part as git prints it: a header naming the SHA, then its numstat lines. An empty
// numstat, as kShaB uses, gives a header-only part.
std::string output_of(const std::string& sha, const std::string& numstat = "1\t2\tsrc/a.c\n") {
  return "@@COMMIT@@" + sha + "|Ann|ann@x.org|2024-03-05T14:22:01+01:00\n" + numstat;
}

// lstat gives a link's own mode rather than its target's. The 07777 mask keeps only permission and
// special bits, so results compare directly with 0700 and 0600.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class CommitCacheTest : public ::testing::Test {
 protected:
  // The cache lives under the fixture's temporary home, so each test starts with no database.
  CommitCacheSettings settings() const { return {.directory = home_.path() / "cache" / "kestrovane"}; }
  std::filesystem::path database() const { return settings().directory / "commits.sqlite3"; }
  // Both entries are kept through one cache that is destroyed on return, so later lookups see them
  // as a previous run's.
  void keep_two(const std::string& repository = "/repo", const std::string& fingerprint = "f1") {
    CommitCache cache(settings(), repository, fingerprint);
    ASSERT_TRUE(cache.usable());
    cache.keep(kShaA, output_of(kShaA));
    cache.keep(kShaB, output_of(kShaB, ""));
  }
  // Changes the database behind the cache's back.
  void alter(const char* sql) const {
    sqlite3* db = nullptr;
    // A connection of its own, opened by path, independent of any CommitCache.
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  }
  std::optional<std::string> found(const std::string& sha, const std::string& repository = "/repo",
                                   const std::string& fingerprint = "f1") {
    // Each lookup is a new cache and so a new run. The result is copied into an owned string
    // before that cache is destroyed on return.
    CommitCache cache(settings(), repository, fingerprint);
    const auto output = cache.find(sha);
    return output ? std::optional<std::string>(*output) : std::nullopt;
  }

  TempDir home_;
};

TEST_F(CommitCacheTest, GivesBackWhatWasKeptUnderTheSameFingerprintOnly) {
  keep_two();
  EXPECT_EQ(found(kShaA), output_of(kShaA));
  EXPECT_EQ(found(kShaB), output_of(kShaB, ""));
  // Same SHA and fingerprint but another repository: entries are keyed by repository too.
  EXPECT_EQ(found(kShaA, "/other-repo"), std::nullopt);
  EXPECT_EQ(mode_of(settings().directory), 0700u);
  EXPECT_EQ(mode_of(database()), 0600u);
  // The -wal and -shm files exist only in some journal states, so they are checked only when
  // present.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (std::filesystem::exists(database().string() + suffix)) {
      EXPECT_EQ(mode_of(database().string() + suffix), 0600u);
    }
  }

  // A new fingerprint drops what the repository kept.
  EXPECT_EQ(found(kShaA, "/repo", "f2"), std::nullopt);
  // Asking again under f1 still finds nothing. Opening with f2 removed the repository's entries
  // rather than only hiding them.
  EXPECT_EQ(found(kShaA, "/repo", "f1"), std::nullopt);
}

TEST_F(CommitCacheTest, AnEntryThatDoesNotMatchItsChecksumOrItsCommitIsNotGiven) {
  keep_two();
  // B's entry becomes A's, with A's own checksum; then one count of A's is
  // altered.
  alter(
      "UPDATE entry SET (output, checksum) = (SELECT output, checksum FROM entry AS a WHERE "
      "CAST(a.output AS TEXT) LIKE '@@COMMIT@@aaaa%') WHERE CAST(output AS TEXT) LIKE '@@COMMIT@@bbbb%'");
  // B's row now holds A's output with a checksum that matches it, so only the check against the
  // commit asked for rejects it.
  EXPECT_EQ(found(kShaB), std::nullopt);
  EXPECT_EQ(found(kShaA), output_of(kShaA));
  // Rewrites bytes of A's stored output in place and leaves its checksum as it was, so the
  // checksum no longer matches.
  alter("UPDATE entry SET output = replace(output, X'31', X'39') WHERE CAST(output AS TEXT) LIKE '@@COMMIT@@aaaa%'");
  EXPECT_EQ(found(kShaA), std::nullopt);

  // An output that names another commit is not kept; the commit's own is,
  // and is found past the damaged entry.
  {
    CommitCache cache(settings(), "/repo", "f1");
    // The output's header names kShaA, not kShaB, so this keep must store nothing usable.
    cache.keep(kShaB, output_of(kShaA));
  }
  EXPECT_EQ(found(kShaB), std::nullopt);
  {
    CommitCache cache(settings(), "/repo", "f1");
    cache.keep(kShaB, output_of(kShaB, ""));
  }
  // A correct keep for B is found even though B's earlier row was damaged.
  EXPECT_EQ(found(kShaB), output_of(kShaB, ""));
}

// A run reads the entries in about the order they were kept; any other
// order, commits never kept, another repository's entries in between and a
// damaged entry still give exactly what was kept for each commit.
TEST_F(CommitCacheTest, ReadingFindsEachEntryWhateverTheOrderAsked) {
  std::vector<std::string> shas;
  // Seven SHAs of one repeated digit. The two pushed next share their first 12 characters with
  // indexes 0 and 3, so any lookup by prefix alone would confuse them.
  for (const char digit : std::string("0123456")) shas.push_back(std::string(40, digit));
  // Commits whose first digits are the same as another's.
  shas.push_back(std::string(12, '0') + std::string(28, '7'));
  shas.push_back(std::string(12, '3') + std::string(28, '8'));
  {
    CommitCache mine(settings(), "/repo", "f1");
    for (std::size_t i = 0; i < shas.size(); ++i) {
      // The numstat carries the index, so each commit's expected output differs from every
      // other's.
      mine.keep(shas[i], output_of(shas[i], std::to_string(i) + "\t0\tmine.c\n"));
      // Flushing after each keep writes this entry before the other repository's, interleaving the
      // two repositories' rows.
      mine.flush();
      // The other repository's entry for the same commit lies in between.
      CommitCache other(settings(), "/other", "f1");
      other.keep(shas[i], output_of(shas[i], "9\t9\tother.c\n"));
    }
  }
  // Damages index 4's entry (the SHA of all 4s) so its checksum fails.
  alter(
      "UPDATE entry SET output = replace(output, 'mine', 'evil') WHERE "
      "CAST(output AS TEXT) LIKE '@@COMMIT@@4444444444444444444444444444444444444444|%'");

  const std::string never(40, 'f');
  CommitCache cache(settings(), "/repo", "f1");
  cache.start_reading();
  // 99 stands for a SHA never kept. The list repeats indexes and jumps backwards to test lookups
  // out of the kept order.
  for (const std::size_t i : std::initializer_list<std::size_t>{0, 1, 2, 99, 3, 4, 5, 6, 7, 8, 2, 3, 8, 6, 0, 7, 99, 5, 1}) {
    const std::string& sha = i == 99 ? never : shas[i];
    const auto output = cache.find(sha);
    // Index 4 is damaged and 99 was never kept; every other index must give its own entry back.
    if (i == 99 || i == 4) {
      EXPECT_EQ(output, std::nullopt) << i;
    } else {
      EXPECT_EQ(output, output_of(sha, std::to_string(i) + "\t0\tmine.c\n")) << i;
    }
  }
  cache.stop_reading();
}

// Entries kept from two threads at once, many batches' worth, so that
// batches are written by the cache's own thread while the next ones fill,
// are all found afterwards, each whole; and so is a listing kept meanwhile.
TEST_F(CommitCacheTest, KeepsEverythingGivenFromSeveralThreadsAcrossBatches) {
  constexpr int kPerThread = 5000;
  // The thread number, then i, padded to 40 with 'c'. For example, thread 1 and i 42 give "142"
  // plus 37 'c'. The two thread digits differ, so no SHA repeats.
  const auto sha_of = [](int thread, int i) {
    std::string sha = std::to_string(thread) + std::to_string(i);
    return sha + std::string(40 - sha.size(), 'c');
  };
  // A path of about 1000 bytes makes 10000 entries span many batches.
  const auto numstat_of = [](int i) { return std::to_string(i) + "\t1\t" + std::string(1000, 'p') + ".c\n"; };
  std::string listing;
  {
    CommitCache cache(settings(), "/repo", "f1");
    {
      std::vector<std::jthread> threads;
      for (int t = 1; t <= 2; ++t) {
        // t is captured by value so each thread keeps its own number; the cache is shared by
        // reference.
        threads.emplace_back([&, t] {
          for (int i = 0; i < kPerThread; ++i) cache.keep(sha_of(t, i), output_of(sha_of(t, i), numstat_of(i)));
        });
      }
      for (int i = 0; i < kPerThread; ++i) listing += sha_of(1, i) + "\n";
      // The listing is kept from the main thread while both workers are still keeping entries.
      cache.keep_listing("tips", listing);
    }
  }
  CommitCache cache(settings(), "/repo", "f1");
  EXPECT_EQ(cache.listing("tips"), listing);
  EXPECT_EQ(cache.listing("other tips"), std::nullopt);
  int wrong = 0;
  cache.start_reading();
  for (int t = 1; t <= 2; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // Mismatches are counted so that a failure reports one number instead of thousands of
      // expectations.
      if (cache.find(sha_of(t, i)) != output_of(sha_of(t, i), numstat_of(i))) ++wrong;
    }
  }
  cache.stop_reading();
  EXPECT_EQ(wrong, 0);
}

// Whatever stands in the cache's place, the cache finds nothing and the
// program goes on; a damaged database is replaced by a working one.
struct Damage {
  // Also the test's name suffix, through the generator given to INSTANTIATE_TEST_SUITE_P.
  const char* name;
  // Damages the cache directory or the database file after two entries have been kept.
  std::function<void(const std::filesystem::path& dir, const std::filesystem::path& database)> apply;
  bool replaced;  // the next run keeps again
};

class CommitCacheDamageTest : public CommitCacheTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(CommitCacheDamageTest, FindsNothingAndNeverFails) {
  keep_two();
  GetParam().apply(settings().directory, database());
  // After the damage, a lookup gives nothing and does not throw.
  EXPECT_EQ(found(kShaA), std::nullopt);
  {
    CommitCache cache(settings(), "/repo", "f1");
    cache.keep(kShaA, output_of(kShaA));
  }
  // Whether a keep after the damage is found depends on whether the cache could put a working
  // database in place.
  EXPECT_EQ(found(kShaA).has_value(), GetParam().replaced);
}

// A fixed path outside the temporary home, used as a symlink target to see whether the cache
// writes through a link.
const std::filesystem::path kOutside = "/tmp/kv-commit-cache-test-outside";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitCacheDamageTest,
    ::testing::Values(Damage{"Garbage",
                             [](const auto&, const auto& database) {
                               std::filesystem::remove(database.string() + "-wal");
                               std::filesystem::remove(database.string() + "-shm");
                               // The journal files are removed first, so that only the overwritten
                               // main file is left to open.
                               std::ofstream(database, std::ios::trunc) << std::string(70000, 'x');
                             },
                             true},
                      Damage{"Truncated",
                             [](const auto&, const auto& database) {
                               std::filesystem::remove(database.string() + "-wal");
                               std::filesystem::remove(database.string() + "-shm");
                               // Cuts the database to its first 1000 bytes.
                               std::filesystem::resize_file(database, 1000);
                             },
                             true},
                      Damage{"LinkOutOfTheDirectory",
                             [](const auto&, const auto& database) {
                               std::ofstream(kOutside) << "kept";
                               std::filesystem::remove(database);
                               // The database's name now points outside the cache directory.
                               std::filesystem::create_symlink(kOutside, database);
                             },
                             true},
                      Damage{"DirectoryOfSomeoneElse",
                             [](const auto& dir, const auto&) { ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0); },
                             false},
                      Damage{"DirectoryIsALink",
                             [](const auto& dir, const auto&) {
                               std::filesystem::rename(dir, dir.string() + "-moved");
                               // The directory's path now names a symlink to the real directory.
                               std::filesystem::create_directory_symlink(dir.string() + "-moved", dir);
                             },
                             false},
                      Damage{"NotADirectory",
                             [](const auto& dir, const auto&) {
                               std::filesystem::remove_all(dir);
                               // A plain file stands where the cache directory should be.
                               std::ofstream(dir) << "x";
                             },
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommitCacheTest, TheLinkTargetOutsideIsLeftAsItWas) {
  keep_two();
  std::ofstream(kOutside) << "kept";
  std::filesystem::remove(database());
  std::filesystem::create_symlink(kOutside, database());
  // Keeping again must replace the link with a real database, not write through it.
  keep_two();
  EXPECT_EQ(test::read_file_text(kOutside), "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(database()));
  std::filesystem::remove(kOutside);
}

TEST_F(CommitCacheTest, ADatabaseLockedByAnotherRunIsReadButNotWaitedOnForever) {
  keep_two();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &other), SQLITE_OK);
  // The other connection holds an exclusive transaction until the ROLLBACK below.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto locked = settings();
  // Bounds how long the cache waits on the lock, so the keep and flush below return instead of
  // blocking.
  locked.busy_timeout_ms = 50;
  {
    CommitCache cache(locked, "/repo", "f1");
    const auto output = cache.find(kShaA);
    // The kept entry must still be read while the other connection holds its lock.
    EXPECT_EQ(output ? std::string(*output) : "", output_of(kShaA));
    cache.keep("cccccccccccccccccccccccccccccccccccccccc", output_of("cccccccccccccccccccccccccccccccccccccccc"));
    cache.flush();
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // The keep made under the lock did not disturb what was already stored.
  EXPECT_EQ(found(kShaA), output_of(kShaA));
}

TEST_F(CommitCacheTest, OverTheCapTheRepositoriesUsedLeastRecentlyGoFirst) {
  auto capped = settings();
  const std::string big(600, 'n');
  // Each cache is destroyed before the next, so /newer is used after /old.
  for (const char* repository : {"/old", "/newer"}) {
    CommitCache cache(capped, repository, "f");
    cache.keep(kShaA, output_of(kShaA, big));
  }
  // Both earlier entries were kept under the default cap. The 1500-byte cap applies from here, so
  // keeping /newest's 600-byte entry goes over it and /old, used least recently, is removed.
  capped.cap_bytes = 1500;
  {
    CommitCache cache(capped, "/newest", "f");
    cache.keep(kShaA, output_of(kShaA, big));
    // Alone over the cap, a repository keeps no more.
    cache.keep(kShaB, output_of(kShaB, std::string(2000, 'n')));
  }
  EXPECT_EQ(found(kShaA, "/old", "f"), std::nullopt);
  EXPECT_TRUE(found(kShaA, "/newer", "f").has_value());
  EXPECT_TRUE(found(kShaA, "/newest", "f").has_value());
  EXPECT_EQ(found(kShaB, "/newest", "f"), std::nullopt);
}

}  // namespace
}  // namespace kv
