// The analysis step that several commands share.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "kestrovane_cli/cli/context.h"
#include "shared_types/schemas.h"
#include "support/files.h"

namespace kv {

// Reads the identity map and analyses `path` with it as overrides, with
// `jobs` git workers when given. On a terminal, a progress line shows
// meanwhile on standard error and is gone when this returns or throws. Any
// failure becomes the CommandError "Could not analyze {path}: {error}".
std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   std::optional<std::size_t> jobs);

// The same without overrides: every handle as the history alone gives it.
std::vector<AuthorStats> analyze_without_identity_map(const std::filesystem::path& path, Context& context,
                                                      std::optional<std::size_t> jobs);

}  // namespace kv
