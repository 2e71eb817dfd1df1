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
// without a total, only the commits read and the time elapsed. When some
// came from the cache, ", 1,000 from the cache" follows the count (", 1,000
// from cache", then ", 1,000 cached" in the shorter wordings), and the time
// left is paced by the commits git showed. For a
// terminal `columns` wide (0: unknown) the line leaves the last column free:
// where the whole line does not fit, words go before numbers ("history" and
// "about", then "Analyzing:", then "of ... commits" for a slash, then
// "elapsed"), down to "1,234/39,490 (3%), 0:07, 3:38 left", which is cut at
// the width when even that does not fit.
std::string progress_text(std::uint64_t commits_read, std::optional<std::uint64_t> total,
                          std::chrono::milliseconds elapsed, std::size_t columns = 0, std::uint64_t from_cache = 0);

// Draws progress_text on `terminal`, overwriting itself, once the analysis has
// run for a moment (a quick one shows nothing). erase() removes every trace;
// the line must be gone before anything else is printed. The line is meant
// for standard error: while it shows, an interrupt's notice replaces it.
class TerminalProgress : public AnalysisProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // The terminal's width now, 0 when unknown.
  using Columns = std::function<std::size_t()>;

  // `columns` is asked at every update, so the line follows a resized window
  // and never wraps.
  explicit TerminalProgress(
      std::ostream& terminal, Columns columns = {}, Clock clock = [] { return std::chrono::steady_clock::now(); });
  ~TerminalProgress() override;
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void update(std::uint64_t commits_read, std::optional<std::uint64_t> total, std::uint64_t from_cache) override;
  void erase();

  // How long an analysis runs before the line appears.
  static constexpr std::chrono::milliseconds kDelay{300};

 private:
  std::size_t columns() const { return columns_ ? columns_() : 0; }
  std::string clearing(std::size_t columns) const;

  std::ostream& terminal_;
  Columns columns_;
  Clock clock_;
  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  std::string last_text_;
  std::size_t last_columns_ = 0;
};

}  // namespace kv
