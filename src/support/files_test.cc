#include "support/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "testing/harness.h"

namespace kv {
namespace {

using test::TempDir;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Files, CreatesPrivateDirectoriesAndFilesWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    TempDir dir;
    UmaskScope scope(mask);
    const auto settings = dir / "missing/parent/.kestrovane";
    ensure_private_directory(settings);
    EXPECT_EQ(mode_of(settings), 0700u) << "umask " << mask;
    EXPECT_EQ(mode_of(settings.parent_path()), 0700u) << "umask " << mask;
    atomic_write(settings / "secret.json", "{}", FileMode::kOwnerOnly);
    EXPECT_EQ(mode_of(settings / "secret.json"), 0600u) << "umask " << mask;
    atomic_write(settings / "plain.json", "{}", FileMode::kUserDefault);
    EXPECT_EQ(mode_of(settings / "plain.json"), 0666u & ~mask) << "umask " << mask;
  }
}

TEST(Files, ExistingDirectoryKeepsItsMode) {
  TempDir dir;
  const auto settings = dir / "settings";
  std::filesystem::create_directory(settings);
  ::chmod(settings.c_str(), 0755);
  ensure_private_directory(settings);
  EXPECT_EQ(mode_of(settings), 0755u);
}

TEST(Files, AtomicWriteReplacesWholeAndLeavesNothingBeside) {
  TempDir dir;
  const auto file = dir / "f.json";
  atomic_write(file, "first, and longer", FileMode::kOwnerOnly);
  atomic_write(file, "second", FileMode::kOwnerOnly);
  EXPECT_EQ(read_file(file), "second");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, WriteThatFailsPartWayLeavesTheOldFileWhole) {
  // A file size limit makes the write fail half-way, for root as for anyone.
  TempDir dir;
  const auto file = dir / "f.json";
  atomic_write(file, "old", FileMode::kOwnerOnly);
  struct rlimit old_limit {};
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(atomic_write(file, "new content that is longer than the limit", FileMode::kOwnerOnly), FileError);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, DirectoryThatCannotBeCreatedIsReported) {
  TempDir dir;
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
  EXPECT_FALSE(read_file_if_exists(dir / "absent"));
  // A file where a directory of the path should be: no such file either.
  atomic_write(dir / "plain", "x", FileMode::kUserDefault);
  EXPECT_FALSE(read_file_if_exists(dir / "plain" / "absent"));
  try {
    read_file_if_exists(dir.path());
    FAIL() << "a directory was read";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.path().string()), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos);
  }
}

TEST(Files, ReadingWithALimitStopsOneByteBeyondIt) {
  TempDir dir;
  test::write_file(dir / "ten", "0123456789");
  // A terabyte that takes no room: refused on its size, unread.
  test::write_file(dir / "sparse", "");
  ASSERT_EQ(::truncate((dir / "sparse").c_str(), std::int64_t{1} << 40), 0);
  struct Case {
    std::filesystem::path path;
    std::uint64_t limit;
    std::optional<std::uint64_t> refused_size;  // nothing: read whole
  };
  const Case cases[] = {
      {dir / "ten", 10, std::nullopt},
      {dir / "ten", 9, 10},
      {dir / "sparse", 10, std::uint64_t{1} << 40},
      // Its size says 0, as a file's that grows while it is read: the read
      // stops at the eleventh byte.
      {"/proc/self/status", 10, 11},
  };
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
  EXPECT_EQ(resolve_path(dir / "link/sub/../sub/."), dir / "real/sub");
}

}  // namespace
}  // namespace kv
