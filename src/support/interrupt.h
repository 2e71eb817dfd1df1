// What an interrupt from the terminal does: stop a running child, remove a
// half-written file, print the abort notice, exit with status 1.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace kv {

inline constexpr const char* kAbortNotice = "Aborted.";

// Installs the SIGINT handler. Output is written line by line and flushed,
// so nothing printed is lost when the handler ends the process.
void install_interrupt_handler();

// While a ChildGuard lives, an interrupt kills and reaps that child first.
// Children of several threads may be guarded at once.
class ChildGuard {
 public:
  // Held by a thread that cannot block interrupts (another thread takes
  // them) from just before it starts a child until its guard exists, so that
  // an interrupt meanwhile waits for the child and stops it too.
  class Starting {
   public:
    Starting();
    ~Starting();
    Starting(const Starting&) = delete;
    Starting& operator=(const Starting&) = delete;
  };

  explicit ChildGuard(pid_t pid);
  ~ChildGuard();
  // Waits for the child to end and reaps it; returns its wait status.
  int wait();
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;

 private:
  pid_t pid_;
  long slot_ = -1;
};

// While a TempFileGuard is armed, an interrupt unlinks that file first.
class TempFileGuard {
 public:
  explicit TempFileGuard(const std::filesystem::path& path);
  ~TempFileGuard();
  void release();
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;

 private:
  bool armed_ = true;
};

}  // namespace kv
