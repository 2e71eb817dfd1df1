// How far a long analysis has come, on one self-updating terminal line.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

// "Analyzing history: 1,234 of 39,490 commits (3%), 0:07 elapsed, about 3:38 left";
// without a total, only the commits read and the time elapsed.
std::string progress_text(std::uint64_t commits_read, std::optional<std::uint64_t> total,
                          std::chrono::milliseconds elapsed);

// Draws progress_text on `terminal`, overwriting itself, once the analysis has
// run for a moment (a quick one shows nothing). erase() removes every trace;
// the line must be gone before anything else is printed. The line is meant
// for standard error: while it shows, an interrupt's notice replaces it.
class TerminalProgress : public AnalysisProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `columns`: the terminal's width, 0 when unknown; the line never wraps.
  explicit TerminalProgress(
      std::ostream& terminal, std::size_t columns = 0, Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void update(std::uint64_t commits_read, std::optional<std::uint64_t> total) override;
  void erase();

  // How long an analysis runs before the line appears.
  static constexpr std::chrono::milliseconds kDelay{300};

 private:
  std::ostream& terminal_;
  std::size_t columns_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  std::string last_text_;
};

// The width of the terminal on `fd`, or 0.
std::size_t terminal_columns(int fd);

}  // namespace kv
