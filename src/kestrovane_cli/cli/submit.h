// The parts of `submit` that other code and tests use directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kv {

// Hours a submission flagged for review usually waits for its review.
inline constexpr int REVIEW_QUEUE_SLA_HOURS = 48;

// The largest README.md and graph.json that submit reads and sends. Real
// READMEs run to some hundreds of KiB, the longest near 1 MiB; graph.json of
// a large code base to tens of MiB. Within them, a relay request carries at
// most 6 x README.md's size (a control character goes as "\u0001") plus
// graph.json's size, plus the analysis's part.
inline constexpr std::uint64_t kMostReadmeBytes = std::uint64_t{4} << 20;
inline constexpr std::uint64_t kMostGraphJsonBytes = std::uint64_t{256} << 20;

// A file's text: strict UTF-8 (a byte-order mark stays as U+FEFF), else
// strict UTF-16, else UTF-8 with replacement characters. Fails only when the
// file cannot be read.
std::string read_text_best_effort(const std::filesystem::path& path);

}  // namespace kv
