// What an interrupt does (Ctrl-C, SIGTERM or SIGHUP): stop a running child,
// remove a half-written file, print the abort notice, exit with status 1.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace kv {

inline constexpr const char* kAbortNotice = "Aborted.";

// Installs the handler for SIGINT, SIGTERM and SIGHUP, and ignores SIGXFSZ so
// that a file-size limit fails a write instead of killing the process.
// Output is written line by line and flushed, so nothing printed is lost when
// the handler ends the process.
void install_interrupt_handler();

// Tells the handler that a self-updating status line stands on standard
// error (or no longer does), so that the abort notice replaces it rather than
// leaving it on the screen above.
void note_status_line_shown(bool shown);

// SIGINT, SIGTERM and SIGHUP: the signals the handler answers, to be blocked
// together where a child's pid is not yet known to its guard.
sigset_t ending_signals();

// Holds the ending signals off in the calling thread while it lives; threads
// started meanwhile keep them held off, so that the handler runs on a thread
// that did not.
class InterruptsHeldOff {
 public:
  InterruptsHeldOff();
  ~InterruptsHeldOff();
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;

 private:
  sigset_t previous_;
};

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
