// Counts that stop at their largest value instead of wrapping around.
#pragma once

#include <cstdint>
#include <limits>

namespace kv {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace kv
