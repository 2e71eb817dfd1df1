// An exclusive lock between processes, held on a lock file for as long as
// the FileLock lives.
#pragma once

#include <chrono>
#include <filesystem>

#include "support/files.h"

namespace kv {

// The lock could not be had in time: another process held it all along.
class LockTimeout : public FileError {
 public:
  using FileError::FileError;
};

class FileLock {
 public:
  // Takes an exclusive flock(2) on `lock_path`, created (mode 0600) when
  // missing and never opened through a symbolic link. Waits at most `wait`
  // for a process that holds it, then throws LockTimeout; any other failure
  // is a FileError. A process that dies lets go of its lock with its last
  // descriptor, so a lock left behind by a crash holds nobody up. The wait
  // sleeps in short steps, so an interrupt ends it like any other wait.
  FileLock(const std::filesystem::path& lock_path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace kv
