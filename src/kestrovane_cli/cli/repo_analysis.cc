#include "kestrovane_cli/cli/repo_analysis.h"

#include <algorithm>
#include <string_view>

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
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
              return "'" + value + "' is not a whole number of jobs (0: one per core)";
            }
            // Compared as digits: any number of them is a whole number, however large.
            const auto first = std::min(value.find_first_not_of('0'), value.size() - 1);
            const std::string_view digits = std::string_view(value).substr(first);
            const std::string most = std::to_string(kMostJobs);
            if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) {
              return "'" + value + "' is too many jobs: the most is " + most + " (0: one per core)";
            }
            return "";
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
