#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace kv {
namespace {

[[noreturn]] void fail(const std::filesystem::path& path, const std::string& reason) {
  throw FileError("could not lock " + path.string() + ": " + reason);
}

std::string seconds_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " second" + (ms == 1000 ? "" : "s");
  return std::to_string(ms) + " ms";
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& lock_path, std::chrono::milliseconds wait) {
  // O_NONBLOCK: a FIFO put in its place must not hold the open up.
  fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
  if (fd_ < 0) fail(lock_path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    const int err = errno;
    ::close(fd_);
    fail(lock_path, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd_);
    fail(lock_path, "not a regular file");
  }
  // The umask may have taken the owner's write bit away; the next run opens it for writing.
  if ((st.st_mode & 07777) != 0600 && st.st_uid == ::geteuid()) ::fchmod(fd_, 0600);

  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::milliseconds(2);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(fd_);
      fail(lock_path, std::strerror(err));
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd_);
      throw LockTimeout("another process has held " + lock_path.string() + " for " + seconds_text(wait));
    }
    // Short steps: a save takes milliseconds, and a polled wait ends as soon
    // as the holder lets go however the holder ends.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kv
