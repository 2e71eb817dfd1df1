/*
 * Registers the parameters several commands share (the repository path, --jobs and --no-cache) on
 * a CLI11 command, and checks paths with stat. add_repo_path binds a required positional argument
 * and gives the tree a path check that reads the bound string later, after parsing has filled it
 * in. The --jobs validator accepts digits only and compares them with kMostJobs as text, so a
 * number too large for any integer type is refused instead of overflowing.
 */
#include "kestrovane_cli/cli/common_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "kestrovane_cli/git_analysis.h"

namespace kv {

void add_repo_path(CommandTree& tree, CLI::App& command, std::string& target) {
  // One path only: a second one is a surplus argument, not a later value.
  command.add_option("REPO_PATH", target)->required()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  // The check captures `target` by reference, so the string must outlive the tree's checks;
  // PathRefused::kFile lets directories and other non-regular entries through.
  tree.add_check(command, [&target] { return check_path("REPO_PATH", target, PathRefused::kFile); });
}

void add_analysis_options(CLI::App& command, AnalysisChoices& choices) {
  command
      .add_option("-j,--jobs", choices.jobs,
                  "Run N git processes at once, each on a share of the commits (0: one per core): faster on a "
                  "long history with idle cores, at N times git's memory. Without it, one git process.")
      ->type_name("N")
      ->check(CLI::Validator(
          [](const std::string& value) -> std::string {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
              return "'" + value + "' is not a whole number of jobs (0: one per core)";
            }
            // Compared as digits: any number of them is a whole number, however large.
            const auto first = std::min(value.find_first_not_of('0'), value.size() - 1);
            // Leading zeros are dropped but one digit is always kept: "0007" gives "7", and "000"
            // gives "0", because npos is clamped to size - 1.
            const std::string_view digits = std::string_view(value).substr(first);
            const std::string most = std::to_string(kMostJobs);
            // A longer digit string is the larger number; at equal length, text order is numeric
            // order, so "300" > "256" both ways.
            if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) {
              return "'" + value + "' is too many jobs: the most is " + most + " (0: one per core)";
            }
            // An empty message tells CLI11 that the value passed.
            return "";
          },
          ""));
  command.add_flag("--no-cache", choices.no_cache,
                   "Neither read nor keep git's output in the commit cache: every commit is shown by git again. "
                   "The result is the same either way.");
}

std::optional<std::string> check_path(const std::string& label, const std::string& value, PathRefused refused) {
  struct stat st {};
  // stat follows symbolic links; ENOENT and ENOTDIR both mean that some part of the path is
  // missing.
  if (::stat(value.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return label + ": path '" + value + "' does not exist.";
    return label + ": path '" + value + "' cannot be accessed: " + std::strerror(errno) + ".";
  }
  if (refused == PathRefused::kDirectory && S_ISDIR(st.st_mode))
    return label + ": path '" + value + "' is a directory.";
  if (refused == PathRefused::kFile && S_ISREG(st.st_mode)) return label + ": path '" + value + "' is a file.";
  return std::nullopt;
}

}  // namespace kv
