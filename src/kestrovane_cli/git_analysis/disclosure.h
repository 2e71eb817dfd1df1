// What a submission of the analysis discloses: the summary of what is sent
// (summarize_for_disclosure, in git_analysis.h), and the timing-only view of
// the records that the dumped-repository check sends.
#pragma once

#include <vector>

#include "shared_types/schemas.h"
#include "support/json_text.h"

namespace kv {

// {"authors": [{commit_count, first_commit_at, last_commit_at}]}, in the
// order of `stats`.
Json build_commit_timing_summary(const std::vector<AuthorStats>& stats);

}  // namespace kv
