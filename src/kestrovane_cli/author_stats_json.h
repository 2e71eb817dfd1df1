// The author-statistics records as JSON, as a submission sends them and
// `analyze --json` prints them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared_types/schemas.h"
#include "support/json_text.h"

namespace kv {

// Text or null.
Json nullable(const std::optional<std::string>& text);
// A timestamp as its text, or null.
Json timestamp_json(const std::optional<Timestamp>& at);

// The author-statistics object: all thirteen members in declaration order,
// nulls as null, timestamps as timestamp text. Shares nothing with `stats`.
Json author_stats_to_dict(const AuthorStats& stats);

// The submission's "per_author_stats" as JSON text: one author-statistics
// object per author, in the order of `stats`, handed to `write` piece by
// piece as it is made, so that the list is never held whole.
void write_per_author_stats_json(const std::vector<AuthorStats>& stats,
                                 const std::function<void(std::string_view)>& write);

}  // namespace kv
