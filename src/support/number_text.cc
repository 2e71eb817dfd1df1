/*
 * Formats an unsigned integer with a comma before each group of three digits counted from the
 * right.
 */
#include "support/number_text.h"

namespace kv {

std::string grouped(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

}  // namespace kv
