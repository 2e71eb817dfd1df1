#include "kestrovane_cli/cli/repo_analysis.h"

#include "kestrovane_cli/analysis_progress.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

namespace kv {

namespace {

std::vector<AuthorStats> analyze_for_command(const std::filesystem::path& path, Context& context,
                                             const AnalysisChoices& choices, bool use_identity_map) {
  std::optional<TerminalProgress> progress;
  if (context.progress_terminal != nullptr) progress.emplace(*context.progress_terminal, context.terminal_columns);
  try {
    IdentityMap overrides;
    if (use_identity_map) overrides = load_identity_map(context.paths.identity_map);
    std::optional<CommitCacheSettings> cache;
    if (!choices.no_cache && !context.paths.cache_dir.empty()) cache.emplace().directory = context.paths.cache_dir;
    return analyze_repo(path, use_identity_map ? &overrides : nullptr, context.processes, context.random,
                        {.jobs = choices.jobs, .progress = progress ? &*progress : nullptr, .cache = cache});
  } catch (const AnalysisError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  } catch (const FileFormatError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  }
}

}  // namespace

std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   const AnalysisChoices& choices) {
  return analyze_for_command(path, context, choices, true);
}

std::vector<AuthorStats> analyze_without_identity_map(const std::filesystem::path& path, Context& context,
                                                      const AnalysisChoices& choices) {
  return analyze_for_command(path, context, choices, false);
}

}  // namespace kv
