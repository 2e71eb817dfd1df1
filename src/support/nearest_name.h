// "Did you mean ...?": the known name a mistyped one most likely meant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// The edit distance between two texts, a swap of two neighbouring
// characters counting as one edit (optimal string alignment).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The name of `names` that `typed` most likely meant, compared without
// regard to ASCII letter case: the nearest within two edits (and fewer
// edits than `typed` has characters, so a short word is not simply
// replaced), else the only name that `typed` begins. Among equally near
// names the first listed wins. Nothing when none is close.
std::optional<std::string> nearest_name(std::string_view typed, const std::vector<std::string>& names);

}  // namespace kv
