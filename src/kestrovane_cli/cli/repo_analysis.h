// The analysis step that several commands share.
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <vector>

#include "kestrovane_cli/cli/context.h"
#include "shared_types/schemas.h"
#include "support/files.h"

namespace kv {

// The --jobs (-j) option of a command that analyses a repository.
void add_jobs_option(CLI::App& command, std::optional<std::size_t>& jobs);

// Reads the identity map and analyses `path` with it as overrides (or without
// any when `use_identity_map` is false), with `jobs` git workers when given.
// On a terminal, a progress line shows meanwhile on standard error and is
// gone when this returns or throws. Any failure becomes the CommandError
// "Could not analyze {path}: {error}".
std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   std::optional<std::size_t> jobs, bool use_identity_map = true);

}  // namespace kv
