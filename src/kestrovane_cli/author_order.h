// The order in which `analyze` lists authors and their languages, in every
// form it shows them (the text lines and the HTML report).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shared_types/schemas.h"

namespace kv {

// The most languages shown for one author.
inline constexpr std::size_t kLanguagesShown = 5;

// The authors by lines added, largest first; equal ones keep their order in
// `stats` (the order git's output first names their addresses).
std::vector<const AuthorStats*> authors_by_lines_added(const std::vector<AuthorStats>& stats);

// The author's languages by line count, largest first, equal ones in the
// order the analysis first counted them; at most `most` of them.
std::vector<const std::pair<std::string, std::uint64_t>*> top_languages(const AuthorStats& author,
                                                                        std::size_t most = kLanguagesShown);

}  // namespace kv
