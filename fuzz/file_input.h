// Fuzz input handed to a reader that takes a path: a file in memory, with no
// disk behind it and nothing left over, rewritten for every input.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kv::fuzz {

class FileInput {
 public:
  explicit FileInput(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  FileInput(const FileInput&) = delete;
  FileInput& operator=(const FileInput&) = delete;

  void hold(std::string_view content) const {
    if (::ftruncate(fd_, 0) != 0) std::abort();
    for (std::size_t done = 0; done < content.size();) {
      const ssize_t n = ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

// A failure description is one line of text.
inline void require_one_line(std::string_view message) {
  if (message.empty() || message.find('\n') != std::string_view::npos) std::abort();
}

}  // namespace kv::fuzz
