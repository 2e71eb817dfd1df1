// The git commands of the analysis, the environment they run in, and how
// their failures read.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/git_analysis.h"
#include "support/process.h"

namespace kv {

// What git prints for each commit: a header line, then its numstat lines.
inline constexpr std::string_view kPrettyFormat = "--pretty=format:@@COMMIT@@%H|%an|%ae|%aI";
static_assert(kPrettyFormat.substr(kPrettyFormat.find(':') + 1).starts_with(COMMIT_SEPARATOR));

// The single run's command line (program name first).
std::vector<std::string> git_log_command(const std::filesystem::path& repo_path);
// The count of commits that the single run shows, for its progress.
std::vector<std::string> git_count_command(const std::filesystem::path& repo_path);
// The commit list of a parallel analysis, and the git command line of each
// of its workers (the commits to show come on standard input).
std::vector<std::string> git_rev_list_command(const std::filesystem::path& repo_path);
std::vector<std::string> git_log_worker_command(const std::filesystem::path& repo_path);

// What the analysis changes in git's environment, given the inherited one:
// the variables that would choose another repository are removed, and
// configuration that would run a program or open a connection is turned off,
// and the output asked for in UTF-8, after any the caller set through
// GIT_CONFIG_COUNT or GIT_CONFIG_PARAMETERS.
EnvironmentOverrides git_environment(const char* const* inherited);

// Whether a git run ended with a non-zero status or a signal, and the
// message that says so.
bool failed(const ProcessResult& result);
std::string failure_of(const std::vector<std::string>& command, const ProcessResult& result);

}  // namespace kv
