#include "support/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <utility>

#include "support/file_lock.h"
#include "support/interrupt.h"

namespace kv {
namespace {

std::string os_reason(int err) { return std::strerror(err); }

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err) {
  throw FileError("could not " + what + " " + path.string() + ": " + os_reason(err));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether `path` lies inside `root` (both absolute, links resolved).
bool lies_within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The real path of the file open on `fd`, links resolved.
std::string real_path_of(int fd, const std::filesystem::path& path) {
  std::error_code ec;
  auto real = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec) real = std::filesystem::canonical(path, ec);  // no /proc: the best left
  if (ec) fail("read", path, ec.value());
  return real.string();
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, const std::filesystem::path* root,
                                             std::uint64_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    fail("read", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) fail("read", path, errno);
  if (S_ISDIR(st.st_mode)) fail("read", path, EISDIR);
  // A FIFO, a socket or a device (a link to /dev/zero, say) could make a read
  // wait or never end.
  if (!S_ISREG(st.st_mode)) throw FileError("could not read " + path.string() + ": not a regular file");
  if (root != nullptr) {
    const std::string real = real_path_of(fd.get(), path);
    if (!lies_within(real, root->string())) {
      throw FileError("could not read " + path.string() + ": it leads to " + real + ", outside " + root->string());
    }
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    throw FileTooLarge(path, static_cast<std::uint64_t>(st.st_size), max_bytes);
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    // One byte beyond the limit is enough to know that the file grew past it.
    const std::uint64_t room = max_bytes - content.size();
    const std::size_t wanted = room >= sizeof buffer ? sizeof buffer : static_cast<std::size_t>(room) + 1;
    const ssize_t n = ::read(fd.get(), buffer, wanted);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > max_bytes) {
      const std::uint64_t now = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
      throw FileTooLarge(path, std::max<std::uint64_t>(now, content.size()), max_bytes);
    }
  }
  return content;
}

}  // namespace

FileTooLarge::FileTooLarge(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit)
    : FileError("could not read " + path.string() + ": it holds " + std::to_string(size) +
                " bytes, more than the limit of " + std::to_string(limit)),
      size_(size),
      limit_(limit) {}

std::optional<std::string> read_file_if_exists(const std::filesystem::path& path) {
  return read_regular_file(path, nullptr, kNoSizeLimit);
}

std::string read_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto content = read_regular_file(path, nullptr, max_bytes);
  if (!content) fail("read", path, ENOENT);
  return *std::move(content);
}

std::string read_file_within(const std::filesystem::path& path, const std::filesystem::path& root,
                             std::uint64_t max_bytes) {
  auto content = read_regular_file(path, &root, max_bytes);
  if (!content) fail("read", path, ENOENT);
  return *std::move(content);
}

void ensure_private_directory(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) fail("create directory", dir, ENOTDIR);
    return;
  }
  if (errno != ENOENT) fail("create directory", dir, errno);
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir) ensure_private_directory(parent);
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return;
    fail("create directory", dir, errno);
  }
  // The umask may have taken bits away; the directory must be usable by its owner.
  if (::chmod(dir.c_str(), 0700) != 0) fail("set permissions of", dir, errno);
}

namespace {

constexpr std::string_view kTempInfix = ".tmp-";

// The process id in a temporary file's name "NAME.tmp-PID-NUMBER", or 0 when
// the name is not of that form.
pid_t temp_file_owner(std::string_view name) {
  const auto infix = name.rfind(kTempInfix);
  if (infix == std::string_view::npos || infix == 0) return 0;
  const std::string_view rest = name.substr(infix + kTempInfix.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size()) return 0;
  const auto digits = [](std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid = rest.substr(0, dash);
  if (!digits(pid) || !digits(rest.substr(dash + 1)) || pid.size() > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(pid)));
}

}  // namespace

void remove_stale_temp_files(const std::filesystem::path& dir, std::string_view file_name) {
  const std::string own_prefix = std::string(file_name) + std::string(kTempInfix);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (!file_name.empty() && !name.starts_with(own_prefix)) continue;
    const pid_t owner = temp_file_owner(name);
    if (owner <= 0) continue;
    // A save that is still under way in another process keeps its file.
    if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

namespace {

// The file a save replaces, and its directory held open so that every step
// of the save happens in the directory that was checked.
struct SaveTarget {
  std::filesystem::path file;  // `path`, or where its links lead
  Fd dir{-1};
  bool linked = false;
};

// Where the links that begin at `path` lead, as far as they go; for messages.
std::filesystem::path link_chain_end(const std::filesystem::path& path) {
  std::filesystem::path hop = path;
  std::error_code ec;
  for (int i = 0; i < 40 && std::filesystem::is_symlink(hop, ec); ++i) {
    const auto next = std::filesystem::read_symlink(hop, ec);
    if (ec) break;
    hop = (next.is_absolute() ? next : hop.parent_path() / next).lexically_normal();
  }
  return hop;
}

SaveTarget save_target(const std::filesystem::path& path) {
  SaveTarget target;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    // Settings kept elsewhere (a dotfiles repository) and linked here keep
    // their link; the file behind it is replaced, as git does with its own.
    target.linked = true;
    std::error_code ec;
    target.file = std::filesystem::canonical(path, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) {
      throw FileError("could not save " + path.string() + ": it is a symbolic link to " +
                      link_chain_end(path).string() + ", which does not exist");
    }
    if (ec) fail("save", path, ec.value());
  } else {
    target.file = path;
  }
  const auto dir = target.file.parent_path().empty() ? std::filesystem::path(".") : target.file.parent_path();
  target.dir = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.dir.get() < 0) fail("save", path, errno);
  if (target.linked) {
    // Another user could swap the file, or read the temporary one, in a
    // directory of theirs.
    if (::fstat(target.dir.get(), &st) != 0) fail("save", path, errno);
    if (st.st_uid != ::geteuid()) {
      throw FileError("could not save " + path.string() + ": it is a symbolic link into " + dir.string() +
                      ", a directory that belongs to another user");
    }
  }
  if (::fstatat(target.dir.get(), target.file.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISREG(st.st_mode)) {
    throw FileError("could not save " + path.string() + ": " +
                    (target.linked ? "it leads to " + target.file.string() + ", which" : std::string("it")) +
                    " is not a regular file");
  }
  return target;
}

}  // namespace

namespace {

// atomic_update's replacement of the file, once any lock is held.
bool replace_file(const std::filesystem::path& path, FileMode mode, const ContentChange& change) {
  const auto own_dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const SaveTarget target = save_target(path);
  const auto new_content = change(read_file_if_exists(target.file));
  if (!new_content) return false;

  static std::mt19937_64 names{std::random_device{}()};
  const std::string file_name = target.file.filename().string();
  const std::string temp_name =
      file_name + std::string(kTempInfix) + std::to_string(::getpid()) + "-" + std::to_string(names() % 1000000);
  const std::filesystem::path temp = target.file.parent_path() / temp_name;
  remove_stale_temp_files(own_dir);
  if (target.linked) remove_stale_temp_files(target.file.parent_path(), file_name);
  const mode_t create_mode = mode == FileMode::kOwnerOnly ? 0600 : 0666;

  TempFileGuard guard(temp);
  Fd fd(
      ::openat(target.dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, create_mode));
  if (fd.get() < 0) fail("write", path, errno);
  const auto fail_and_remove = [&](int err) {
    ::unlinkat(target.dir.get(), temp_name.c_str(), 0);
    fail("write", path, err);
  };
  if (mode == FileMode::kOwnerOnly && ::fchmod(fd.get(), 0600) != 0) fail_and_remove(errno);
  std::size_t written = 0;
  while (written < new_content->size()) {
    const ssize_t n = ::write(fd.get(), new_content->data() + written, new_content->size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_and_remove(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail_and_remove(errno);
  if (::close(fd.release()) != 0) fail_and_remove(errno);
  if (::renameat(target.dir.get(), temp_name.c_str(), target.dir.get(), file_name.c_str()) != 0) {
    fail_and_remove(errno);
  }
  guard.release();
  // Make the rename itself durable.
  ::fsync(target.dir.get());
  return true;
}

}  // namespace

bool atomic_update(const std::filesystem::path& path, FileMode mode, const ContentChange& change,
                   std::chrono::milliseconds lock_wait) {
  // The lock stays beside `path`, in the settings directory, even when `path`
  // is a link: the directory is the program's own, the link is resolved only
  // once the lock is held, and no lock file is left in the directory the
  // link leads to (a dotfiles repository, often).
  std::optional<FileLock> lock;
  try {
    lock.emplace(std::filesystem::path(path.string() + ".lock"), lock_wait);
  } catch (const LockTimeout& e) {
    throw FileError("could not save " + path.string() + ": " + e.what() + "; nothing was saved");
  }
  return replace_file(path, mode, change);
}

void atomic_write(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  atomic_update(path, mode, [&](const std::optional<std::string>&) { return std::string(content); });
}

void atomic_write_unlocked(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  replace_file(path, mode, [&](const std::optional<std::string>&) { return std::string(content); });
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::filesystem::absolute(path).lexically_normal();
  return resolved;
}

}  // namespace kv
