/*
 * Puts FileLock up against a second holder in the same process, a forked holder that is killed
 * while holding, and paths that are a symbolic link or a FIFO.
 */
#include "support/file_lock.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/harness.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(FileLock, WaitsBoundedForAHolderAndNotAtAllForOneThatDied) {
  test::TempDir dir;
  const auto lock_path = dir / "identity_map.json.lock";
  {
    const FileLock first(lock_path, 0ms);
    struct stat st {};
    ASSERT_EQ(::stat(lock_path.c_str(), &st), 0);
    // A new lock file ends up 0600 whatever the umask, since the constructor resets the mode when
    // the file is its own.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Another open of the file is another holder, even in this process.
    EXPECT_THAT([&] { FileLock second(lock_path, 50ms); },
                ThrowsMessage<LockTimeout>(HasSubstr("another process has held " + lock_path.string() + " for 50 ms")));
  }
  // first's scope has ended and its descriptor is closed, so a wait of zero succeeds at once.
  const FileLock after_release(lock_path, 0ms);
}

TEST(FileLock, ALockLeftByAProcessThatDiedHoldsNobodyUp) {
  test::TempDir dir;
  const auto lock_path = dir / "ai_config.json.lock";
  // The child writes one byte only once it holds the lock, so the parent tests the lock only after
  // that.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // Only system calls in the child of a test process.
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The live child still holds the lock, so a 20 ms wait must end in LockTimeout.
  EXPECT_THROW(FileLock(lock_path, 20ms), LockTimeout);

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The dead holder's lock file is still there; its lock is not.
  ASSERT_TRUE(std::filesystem::exists(lock_path));
  EXPECT_NO_THROW(FileLock(lock_path, 0ms));
}

TEST(FileLock, RefusesALinkOrAnythingButARegularFile) {
  test::TempDir dir;
  std::filesystem::create_symlink(dir / "elsewhere", dir / "linked.lock");
  ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
  for (const auto& lock_path : {dir / "linked.lock", dir / "fifo.lock"}) {
    EXPECT_THAT([&] { FileLock lock(lock_path, 0ms); },
                ThrowsMessage<FileError>(HasSubstr("could not lock " + lock_path.string())));
  }
  // O_NOFOLLOW made the open fail on the link, so O_CREAT never made the file it points to.
  EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
}

}  // namespace
}  // namespace kv
