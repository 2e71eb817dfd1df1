#include "kestrovane_cli/cli/repo_analysis.h"

#include "kestrovane_cli/analysis_progress.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

namespace kv {

namespace {

std::vector<AuthorStats> analyze_for_command(const std::filesystem::path& path, Context& context,
                                             std::optional<std::size_t> jobs, bool use_identity_map) {
  std::optional<TerminalProgress> progress;
  if (context.progress_terminal != nullptr) progress.emplace(*context.progress_terminal, context.terminal_columns);
  try {
    IdentityMap overrides;
    if (use_identity_map) overrides = load_identity_map(context.paths.identity_map);
    return analyze_repo(path, use_identity_map ? &overrides : nullptr, context.processes, context.random,
                        {.jobs = jobs, .progress = progress ? &*progress : nullptr});
  } catch (const AnalysisError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  } catch (const FileFormatError& e) {
    throw CommandError("Could not analyze " + path.string() + ": " + e.what());
  }
}

}  // namespace

std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   std::optional<std::size_t> jobs) {
  return analyze_for_command(path, context, jobs, true);
}

std::vector<AuthorStats> analyze_without_identity_map(const std::filesystem::path& path, Context& context,
                                                      std::optional<std::size_t> jobs) {
  return analyze_for_command(path, context, jobs, false);
}

}  // namespace kv
