// The parallel run: the commits listed once, dealt out in runs of neighbours
// to git workers that each show theirs, the workers' outputs parsed apart
// and merged.
#pragma once

#include <filesystem>
#include <vector>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

// As analyze_repo with `options.jobs` set, with git run in `environment`.
std::vector<AuthorStats> analyze_in_jobs(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                         ProcessRunner& runner, Random& random, const AnalysisOptions& options,
                                         const EnvironmentOverrides& environment);

}  // namespace kv
