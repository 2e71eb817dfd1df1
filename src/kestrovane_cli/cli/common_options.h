// The parameters that several commands share, and how path parameters are
// checked: REPO_PATH, --jobs.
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

// The --jobs (-j) option of a command that analyses a repository.
void add_jobs_option(CLI::App& command, std::optional<std::size_t>& jobs);

enum class PathRefused { kFile, kDirectory };

// "{label}: path '{value}' does not exist." and the like, or nothing when the
// path exists (following links) and is not of the refused kind.
std::optional<std::string> check_path(const std::string& label, const std::string& value, PathRefused refused);

}  // namespace kv
