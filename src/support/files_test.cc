/*
 * Tests the file helpers from support/files.h on real temporary directories: directory and file
 * modes under several umasks, whole replacement by atomic_write and atomic_update with only the
 * lock file left beside, writes that fail part-way, a lock held by someone else, saves through
 * symbolic links, refusals of bad links, and size-limited reads. Each test makes its own TempDir,
 * so no files pass from one test to the next. Process-wide settings (the umask, the file size
 * limit, the SIGXFSZ handler) are changed only inside a test and put back before it ends.
 */
#include "support/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "support/file_lock.h"
#include "testing/harness.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::ThrowsMessage;

// Keeps only the permission bits (07777), so the file type in st_mode does not spoil comparisons
// with 0600 or 0700; a failed stat is reported as a test failure and returns 0 from the zeroed
// struct.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The names of the entries of `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
  // Sorting removes the directory's own order, so ElementsAre can compare the listing with a fixed
  // list.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process umask for its lifetime and puts the previous one back on destruction, so one
// test's mask cannot leak into later ones.
class UmaskScope {
 public:
  // ::umask returns the old mask while it sets the new one, so this one call both saves and sets.
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Files, CreatesPrivateDirectoriesAndFilesWhateverTheUmask) {
  // 0277 clears even the owner's write bit, so a mode that only followed the umask would fail
  // here; the expected 0700 and 0600 show that ensure_private_directory and kOwnerOnly set their
  // bits whatever the mask.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    TempDir dir;
    UmaskScope scope(mask);
    // Two missing parents under the TempDir, so the check on parent_path covers a created parent
    // and not only the leaf.
    const auto settings = dir / "missing/parent/.kestrovane";
    ensure_private_directory(settings);
    EXPECT_EQ(mode_of(settings), 0700u) << "umask " << mask;
    EXPECT_EQ(mode_of(settings.parent_path()), 0700u) << "umask " << mask;
    atomic_write(settings / "secret.json", "{}", FileMode::kOwnerOnly);
    EXPECT_EQ(mode_of(settings / "secret.json"), 0600u) << "umask " << mask;
    atomic_write(settings / "plain.json", "{}", FileMode::kUserDefault);
    // kUserDefault follows the mask: umask 022 gives 0666 & ~022 = 0644, and umask 0277 gives
    // 0400.
    EXPECT_EQ(mode_of(settings / "plain.json"), 0666u & ~mask) << "umask " << mask;
  }
}

TEST(Files, ExistingDirectoryKeepsItsMode) {
  TempDir dir;
  const auto settings = dir / "settings";
  // std::filesystem makes it with its default mode; chmod then opens it to 0755, a mode
  // ensure_private_directory would not choose, so an unchanged 0755 shows the existing directory
  // was left alone.
  std::filesystem::create_directory(settings);
  ::chmod(settings.c_str(), 0755);
  ensure_private_directory(settings);
  EXPECT_EQ(mode_of(settings), 0755u);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesOnlyItsLockBeside) {
  TempDir dir;
  const auto file = dir / "f.json";
  // The first content is longer, so reading back exactly "second" shows the file was replaced
  // whole and not overwritten in place with the old tail left behind.
  atomic_write(file, "first, and longer", FileMode::kOwnerOnly);
  atomic_write(file, "second", FileMode::kOwnerOnly);
  EXPECT_EQ(read_file(file), "second");
  // No temporary file survives: the lock is the only extra entry, and it is owner-only.
  EXPECT_THAT(names_in(dir.path()), ElementsAre("f.json", "f.json.lock"));
  EXPECT_EQ(mode_of(dir / "f.json.lock"), 0600u);
}

TEST(Files, WriteThatFailsPartWayLeavesTheOldFileWhole) {
  // A file size limit makes the write fail half-way, for root as for anyone.
  TempDir dir;
  const auto file = dir / "f.json";
  atomic_write(file, "old", FileMode::kOwnerOnly);
  // The soft RLIMIT_FSIZE of 8 bytes lets the temporary file take its first bytes and fails the
  // rest. SIGXFSZ is ignored first, because its default action would end the test process instead
  // of making the write fail with an error.
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // Only the soft limit drops; the hard limit stays, so the old soft limit can be put back without
  // privilege.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(atomic_write(file, "new content that is longer than the limit", FileMode::kOwnerOnly), FileError);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler are back by now, so this read and later tests run unlimited.
  EXPECT_EQ(read_file(file), "old");
  // The temporary file of the failed write is gone as well: only the target and its lock remain.
  EXPECT_THAT(names_in(dir.path()), ElementsAre("f.json", "f.json.lock"));
}

TEST(Files, UpdateSeesWhatTheLastSaveLeftAndMayLeaveTheFile) {
  TempDir dir;
  const auto file = dir / "f.json";
  // Adds "+" to whatever the file holds, starting from empty when there is no file, so two saves
  // leave "+" and then "++".
  const auto append = [](const std::optional<std::string>& current) { return current.value_or("") + "+"; };
  EXPECT_TRUE(atomic_update(file, FileMode::kUserDefault, append));
  EXPECT_TRUE(atomic_update(file, FileMode::kUserDefault, append));
  // Returning nullopt leaves "++" untouched and makes atomic_update return false.
  EXPECT_FALSE(atomic_update(file, FileMode::kUserDefault, [](const auto&) { return std::nullopt; }));
  EXPECT_EQ(read_file(file), "++");
}

TEST(Files, SaveThatCannotHaveTheLockInTimeSavesNothing) {
  TempDir dir;
  const auto file = dir / "identity_map.json";
  atomic_write(file, "old", FileMode::kUserDefault);
  // other_run holds the lock file beside identity_map.json for as long as it lives, as another
  // process in the middle of a save would; the save below may wait only 30ms for it.
  const FileLock other_run(dir / "identity_map.json.lock", 0ms);
  bool changed = false;
  const auto save = [&] {
    atomic_update(
        file, FileMode::kUserDefault,
        [&](const auto&) {
          changed = true;
          return "new";
        },
        30ms);
  };
  // The error must name the file and its lock file and say that nothing was saved; changed staying
  // false shows that change was never called.
  EXPECT_THAT(save,
              ThrowsMessage<FileError>(AllOf(HasSubstr("could not save " + file.string()),
                                             HasSubstr(file.string() + ".lock"), HasSubstr("nothing was saved"))));
  EXPECT_FALSE(changed);
  EXPECT_EQ(read_file(file), "old");
}

TEST(Files, SavesThroughLinksAndKeepsThem) {
  struct Case {
    const char* name;
    // Makes settings/f.json lead to the file; returns that file.
    std::function<std::filesystem::path(const TempDir&)> link;
  };
  // Three chains: an absolute link; a relative link through two more relative links into a
  // subdirectory; and a link whose path runs through a linked directory.
  const Case cases[] = {
      {"absolute link",
       [](const TempDir& dir) {
         std::filesystem::create_symlink(dir / "dotfiles/f.json", dir / "settings/f.json");
         return dir / "dotfiles/f.json";
       }},
      {"relative link to a link to a link",
       [](const TempDir& dir) {
         // Each relative target is read from the directory of the link that holds it:
         // "../dotfiles/hop1" from settings/ reaches dotfiles/hop1, and "hop2" and
         // "deeper/real.json" are then read from dotfiles/.
         std::filesystem::create_symlink("../dotfiles/hop1", dir / "settings/f.json");
         std::filesystem::create_symlink("hop2", dir / "dotfiles/hop1");
         std::filesystem::create_directories(dir / "dotfiles/deeper");
         std::filesystem::create_symlink("deeper/real.json", dir / "dotfiles/hop2");
         return dir / "dotfiles/deeper/real.json";
       }},
      {"link through a linked directory",
       [](const TempDir& dir) {
         std::filesystem::create_directory_symlink(dir / "dotfiles", dir / "linked-dir");
         std::filesystem::create_symlink(dir / "linked-dir/f.json", dir / "settings/f.json");
         return dir / "dotfiles/f.json";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "settings");
    std::filesystem::create_directories(dir / "dotfiles");
    const auto target = c.link(dir);
    // The target starts at 0644, so the 0600 checked below shows that a kOwnerOnly save sets its
    // own mode and does not keep the old one.
    test::write_file(target, "old");
    ::chmod(target.c_str(), 0644);
    // What a run killed mid-save left beside the target; another file's is not ours.
    test::write_file(target.string() + ".tmp-999999999-1", "old secret");
    // Both names follow the NAME.tmp-PID-NUMBER form: the save must remove the one that belongs to
    // the target and keep the one that belongs to other.json.
    test::write_file(dir / "dotfiles/other.json.tmp-999999999-1", "not ours");

    std::optional<std::string> seen;
    // The save goes through the link, and change must see the target's old content.
    atomic_update(dir / "settings/f.json", FileMode::kOwnerOnly, [&](const std::optional<std::string>& current) {
      seen = current;
      return "new";
    });
    EXPECT_EQ(seen, "old");
    // The link itself is kept; only the file at its end is replaced.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings/f.json"));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(mode_of(target), 0600u);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".tmp-999999999-1"));
    EXPECT_TRUE(std::filesystem::exists(dir / "dotfiles/other.json.tmp-999999999-1"));
    // The lock stays in the settings directory; nothing else is left there.
    EXPECT_THAT(names_in(dir / "settings"), ElementsAre("f.json", "f.json.lock"));
    // No lock is made beside the target: the lock belongs to the path that was named, in
    // settings/.
    EXPECT_THAT(names_in(target.parent_path()), Not(Contains(HasSubstr(".lock"))));
  }
}

TEST(Files, LinksThatLeadNowhereOrOutOfTheUsersHandsAreRefused) {
  // phrase may hold "{dir}", which is replaced with the TempDir's path once that path exists,
  // because the cases are built before any TempDir.
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> link;  // makes settings/f.json
    std::string phrase;
  };
  // Four refusals, each with its own phrase in the FileError message: a link to a missing file,
  // two links that lead to each other, a link to a directory, and a link into a directory given to
  // another owner.
  const Case cases[] = {
      {"dangling",
       [](const TempDir& dir) { std::filesystem::create_symlink(dir / "dotfiles/gone.json", dir / "settings/f.json"); },
       "is a symbolic link to " + std::string("{dir}/dotfiles/gone.json") + ", which does not exist"},
      {"loop",
       [](const TempDir& dir) {
         std::filesystem::create_symlink("g.json", dir / "settings/f.json");
         std::filesystem::create_symlink("f.json", dir / "settings/g.json");
       },
       "Too many levels of symbolic links"},
      {"to a directory",
       [](const TempDir& dir) { std::filesystem::create_directory_symlink(dir / "dotfiles", dir / "settings/f.json"); },
       "leads to {dir}/dotfiles, which is not a regular file"},
      {"into another user's directory",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir / "theirs");
         test::write_file(dir / "theirs/f.json", "theirs");
         // As root too: the directory is given to nobody.
         ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0) << "needs root: " << std::strerror(errno);
         std::filesystem::create_symlink(dir / "theirs/f.json", dir / "settings/f.json");
       },
       "is a symbolic link into {dir}/theirs, a directory that belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir / "settings");
    std::filesystem::create_directories(dir / "dotfiles");
    c.link(dir);
    std::string phrase = c.phrase;
    // Only the first "{dir}" is replaced, and 5 is its length; no phrase holds more than one.
    if (const auto at = phrase.find("{dir}"); at != std::string::npos) phrase.replace(at, 5, dir.path().string());
    bool changed = false;
    const auto save = [&] {
      atomic_update(dir / "settings/f.json", FileMode::kOwnerOnly, [&](const auto&) {
        changed = true;
        return "new";
      });
    };
    EXPECT_THAT(save, ThrowsMessage<FileError>(
                          AllOf(HasSubstr("could not save " + (dir / "settings/f.json").string()), HasSubstr(phrase))));
    // Nothing happens anywhere: change is not called, the link stays, and dotfiles gets no
    // temporary or lock file.
    EXPECT_FALSE(changed);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "settings/f.json"));
    EXPECT_THAT(names_in(dir / "dotfiles"), IsEmpty());
  }
}

TEST(Files, DirectoryThatCannotBeCreatedIsReported) {
  TempDir dir;
  // A regular file stands where a parent directory is needed, so creating the directory under it
  // must throw a FileError that names the path.
  test::write_file(dir / "taken", "a file where the directory should be");
  try {
    ensure_private_directory(dir / "taken/.kestrovane");
    FAIL() << "created a directory under a file";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("taken"), std::string::npos) << e.what();
  }
}

TEST(Files, ReadingReportsTheFileAndTheReason) {
  TempDir dir;
  // A missing file gives nullopt, not an error.
  EXPECT_FALSE(read_file_if_exists(dir / "absent"));
  // A file where a directory of the path should be: no such file either.
  atomic_write(dir / "plain", "x", FileMode::kUserDefault);
  EXPECT_FALSE(read_file_if_exists(dir / "plain" / "absent"));
  try {
    // A directory is neither missing nor a regular file: it is refused with FileError, whose
    // message carries the path and the system's text for a directory.
    read_file_if_exists(dir.path());
    FAIL() << "a directory was read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos);
  }
}

TEST(Files, ReadingWithALimitStopsOneByteBeyondIt) {
  TempDir dir;
  // Exactly 10 bytes, the ten digits that a whole read must return.
  test::write_file(dir / "ten", "0123456789");
  // A terabyte that takes no room: refused on its size, unread.
  test::write_file(dir / "sparse", "");
  // Extends the empty file to 2^40 bytes without writing any data.
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), std::int64_t{1} << 40), 0);
  struct Case {
    std::filesystem::path path;
    std::uint64_t limit;
    std::optional<std::uint64_t> refused_size;  // nothing: read whole
  };
  // Traces: a limit of 10 reads "ten" whole; a limit of 9 refuses it with size 10; "sparse" is
  // refused on its reported size alone; /proc/self/status reports size 0, so the read goes on to
  // limit + 1 = 11 bytes and reports 11.
  const Case cases[] = {
      {dir / "ten", 10, std::nullopt},
      {dir / "ten", 9, 10},
      {dir / "sparse", 10, std::uint64_t{1} << 40},
      // Its size says 0, as a file's that grows while it is read: the read
      // stops at the eleventh byte.
      {"/proc/self/status", 10, 11},
  };
  // A read that succeeds must be a case without refused_size and must return the ten digits; one
  // that throws must report the expected size and limit and name the path.
  for (const auto& c : cases) {
    try {
      const std::string content = read_file(c.path, c.limit);
      EXPECT_FALSE(c.refused_size) << c.path;
      EXPECT_EQ(content, "0123456789");
    } catch (const FileTooLarge& e) {
      EXPECT_EQ(e.size(), c.refused_size) << c.path;
      EXPECT_EQ(e.limit(), c.limit) << c.path;
      EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
    }
  }
}

TEST(Files, ResolvesRelativePathsAndLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // "link" resolves to real, then ".." and "." are dropped, so the result must equal dir /
  // "real/sub".
  EXPECT_EQ(resolve_path(dir / "link/sub/../sub/."), dir / "real/sub");
}

}  // namespace
}  // namespace kv
