// The analysis step that several commands share.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "kestrovane_cli/cli/common_options.h"
#include "kestrovane_cli/cli/context.h"
#include "shared_types/schemas.h"
#include "support/files.h"

namespace kv {

// Reads the identity map and analyses `path` with it as overrides, with
// the git workers and the commit cache `choices` asks for (the cache is in
// context.paths.cache_dir; none when that is empty). On a terminal, a progress line shows
// meanwhile on standard error and is gone when this returns or throws. Any
// failure becomes the CommandError "Could not analyze {path}: {error}".
std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   const AnalysisChoices& choices);

// The same without overrides: every handle as the history alone gives it.
std::vector<AuthorStats> analyze_without_identity_map(const std::filesystem::path& path, Context& context,
                                                      const AnalysisChoices& choices);

}  // namespace kv
