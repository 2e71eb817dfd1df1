#include "kestrovane_cli/cli/repo_analysis.h"

#include "kestrovane_cli/analysis_progress.h"
#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

namespace kv {

void add_jobs_option(CLI::App& command, std::optional<std::size_t>& jobs) {
  command
      .add_option("-j,--jobs", jobs,
                  "Run N git processes at once, each on a share of the commits (0: one per core): faster on a "
                  "long history with idle cores, at N times git's memory. Without it, one git log run.")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            const bool whole =
                !value.empty() && value.size() <= 9 && value.find_first_not_of("0123456789") == std::string::npos;
            return whole ? "" : "'" + value + "' is not a whole number of jobs (0: one per core)";
          },
          ""));
}

std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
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

}  // namespace kv
