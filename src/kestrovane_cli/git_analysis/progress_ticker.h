// Hands an analysis's progress on, at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

class ProgressTicker {
 public:
  explicit ProgressTicker(AnalysisProgress* progress) : progress_(progress) {}
  // `force`: now, however soon after the last.
  void tick(std::uint64_t read, std::optional<std::uint64_t> total, bool force = false, std::uint64_t from_cache = 0) {
    if (progress_ == nullptr) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    progress_->update(read, total, from_cache);
  }

 private:
  AnalysisProgress* progress_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace kv
