/*
 * Suggests a known name for a mistyped one. edit_distance counts edits with adjacent swaps as one,
 * and nearest_name takes the first name within a small distance, falling back to a single prefix
 * match.
 */
#include "support/nearest_name.h"

#include <algorithm>

#include "support/terminal.h"

namespace kv {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the classic table: the swap looks two rows back.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + substitution});
      // A transposition such as "ab" to "ba" costs one edit, taken from the row two back.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& names) {
  const std::string word = lower_ascii(typed);
  if (word.empty()) return std::nullopt;
  std::optional<std::string> nearest;
  // The bound is exclusive: at most two edits, and at most one for a two-letter word, so "ab" is
  // never replaced wholesale.
  std::size_t nearest_distance = std::min<std::size_t>(3, word.size());
  for (const auto& name : names) {
    const std::size_t distance = edit_distance(word, lower_ascii(name));
    if (distance < nearest_distance) {
      nearest = name;
      nearest_distance = distance;
    }
  }
  if (nearest) return nearest;
  std::vector<std::string> begun;
  for (const auto& name : names) {
    if (lower_ascii(name).rfind(word, 0) == 0) begun.push_back(name);
  }
  // Two names sharing the prefix make it ambiguous, so nothing is suggested.
  if (begun.size() == 1) return begun.front();
  return std::nullopt;
}

}  // namespace kv
