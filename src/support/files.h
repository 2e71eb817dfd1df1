// Reading files whole and replacing them atomically.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// A file system operation that failed; the message names the path and the
// operating system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file larger than its reader takes: refused unread beyond the limit.
class FileTooLarge : public FileError {
 public:
  FileTooLarge(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit);
  // The size found: the file's own, or, for a file that grew while it was
  // read, at least the bytes read so far.
  std::uint64_t size() const { return size_; }
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t size_;
  std::uint64_t limit_;
};

inline constexpr std::uint64_t kNoSizeLimit = std::numeric_limits<std::uint64_t>::max();

// The whole content of `path`; nothing when no such file exists (also when a
// file stands where one of its directories should be). Anything but a regular
// file (links followed) is refused with FileError, never waited on.
std::optional<std::string> read_file_if_exists(const std::filesystem::path& path);

// The whole content of `path`. A file of more than `max_bytes` is refused
// with FileTooLarge: its size is checked on the open file, and no more than
// `max_bytes` + 1 bytes are ever read, so a file that grows meanwhile is
// refused too.
std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes = kNoSizeLimit);

// The whole content of `path`, read as read_file reads it, and only when the
// file opened, with every link resolved, lies inside `root` (a path with its
// links resolved). A file elsewhere is refused with FileError, unread. The
// place is checked on the open file itself, so a link swapped meanwhile
// cannot lead elsewhere. `max_bytes` as for read_file.
std::string read_file_within(const std::filesystem::path& path, const std::filesystem::path& root,
                             std::uint64_t max_bytes = kNoSizeLimit);

// Creates `dir` and any missing parents, each with mode 0700 exactly.
// An existing directory is left as it is.
void ensure_private_directory(const std::filesystem::path& dir);

enum class FileMode {
  kOwnerOnly,    // 0600 whatever the umask
  kUserDefault,  // 0666 less the umask
};

// How long a save waits for another process that is saving the same file.
inline constexpr std::chrono::milliseconds kSaveLockWait = std::chrono::seconds(10);

// What a save makes of a file's current content (nothing: no such file):
// the new content, or nothing to leave the file as it is.
using ContentChange = std::function<std::optional<std::string>(const std::optional<std::string>& current)>;

// Replaces the file at `path` with what `change` makes of its content, as
// one step that no other save of the same file can come between: the
// content is read and replaced under the exclusive lock "NAME.lock" beside
// `path` (see FileLock), so what another process saved meanwhile is what
// `change` sees. A save that waits longer than `lock_wait` for that lock
// throws FileError and saves nothing. Returns whether it wrote.
//
// The new content goes to a new file "NAME.tmp-PID-NUMBER" (created with its
// final permissions), is flushed to disk, then renamed over the old file. A
// failure or an interrupt at any point leaves the old file whole. A symbolic
// link at `path` stays: the file it leads to (through any number of links)
// is replaced, its temporary file made beside it, as long as it lies in a
// directory of the user's own; a link that leads nowhere, or into another
// user's directory, or to anything but a regular file, is refused with
// FileError. Temporary files that an earlier run left (killed outright, say)
// are removed first, from the directory of `path` and beside the file
// replaced: they may hold a secret that the new content no longer has.
bool atomic_update(const std::filesystem::path& path, FileMode mode, const ContentChange& change,
                   std::chrono::milliseconds lock_wait = kSaveLockWait);

// Replaces the file at `path` with `content`, as atomic_update does.
void atomic_write(const std::filesystem::path& path, std::string_view content, FileMode mode);

// The same without the lock file: for a file the user names (an output),
// which no other save of the program shares, so that nothing is left
// beside it.
void atomic_write_unlocked(const std::filesystem::path& path, std::string_view content, FileMode mode);

// Removes the temporary files "NAME.tmp-PID-NUMBER" in `dir` whose process
// has ended; when `file_name` is given, only those of that file.
void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view file_name = {});

// Absolute path with every symbolic link resolved and "."/".." removed.
std::filesystem::path resolve_path(const std::filesystem::path& path);

}  // namespace kv
