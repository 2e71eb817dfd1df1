// The parameters that several commands share, and how path parameters are
// checked: REPO_PATH, --jobs, --no-cache.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <optional>
#include <string>

#include "kestrovane_cli/cli/command_tree.h"

namespace kv {

// REPO_PATH, the positional argument: it must exist (following links) and
// must not be a regular file.
void add_repo_path(CommandTree& tree, CLI::App& command, std::string& target);

// How a command that analyses a repository runs its analysis.
struct AnalysisChoices {
  // --jobs N: git workers.
  std::optional<std::size_t> jobs;
  // --no-cache: nothing read from the commit cache, nothing kept there.
  bool no_cache = false;
};

// The --jobs (-j) and --no-cache options of a command that analyses a
// repository.
void add_analysis_options(CLI::App& command, AnalysisChoices& choices);

enum class PathRefused { kFile, kDirectory };

// "{label}: path '{value}' does not exist." and the like, or nothing when the
// path exists (following links) and is not of the refused kind.
std::optional<std::string> check_path(const std::string& label, const std::string& value, PathRefused refused);

}  // namespace kv
