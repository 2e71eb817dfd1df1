// The parallel run: the commits listed once, dealt out in runs of neighbours
// to git workers that each show theirs, the workers' outputs parsed apart
// and merged. With a cache, the commits kept there are read from it, and
// only the others are dealt out (to one worker unless jobs are asked for)
// and then kept.
#pragma once

#include <filesystem>
#include <vector>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

class CommitCache;
struct RefTips;

// As analyze_repo with `options.jobs` or a cache, with git run in
// `environment`; `cache` may be null, and `tips` is null without it or when
// git could not name them (the commits are then listed by git every time).
std::vector<AuthorStats> analyze_in_jobs(const std::filesystem::path& repo_path, const IdentityMap* overrides,
                                         ProcessRunner& runner, Random& random, const AnalysisOptions& options,
                                         const EnvironmentOverrides& environment, CommitCache* cache,
                                         const RefTips* tips);

}  // namespace kv
