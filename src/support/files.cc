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

void remove_stale_temp_files(const std::filesystem::path& dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = temp_file_owner(it->path().filename().native());
    if (owner <= 0) continue;
    // A save that is still under way in another process keeps its file.
    if (owner != ::getpid() && (::kill(owner, 0) == 0 || errno != ESRCH)) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
  }
}

void atomic_write(const std::filesystem::path& path, std::string_view content, FileMode mode) {
  static std::mt19937_64 names{std::random_device{}()};
  const std::filesystem::path temp =
      path.string() + std::string(kTempInfix) + std::to_string(::getpid()) + "-" + std::to_string(names() % 1000000);
  remove_stale_temp_files(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
  const mode_t create_mode = mode == FileMode::kOwnerOnly ? 0600 : 0666;

  TempFileGuard guard(temp);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode));
  if (fd.get() < 0) fail("write", path, errno);
  const auto fail_and_remove = [&](int err) {
    ::unlink(temp.c_str());
    fail("write", path, err);
  };
  if (mode == FileMode::kOwnerOnly && ::fchmod(fd.get(), 0600) != 0) fail_and_remove(errno);
  std::size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_and_remove(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) fail_and_remove(errno);
  if (::close(fd.release()) != 0) fail_and_remove(errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) fail_and_remove(errno);
  guard.release();
  // Make the rename itself durable.
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
}

std::filesystem::path resolve_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(std::filesystem::absolute(path, ec), ec);
  if (ec) return std::filesystem::absolute(path).lexically_normal();
  return resolved;
}

}  // namespace kv
