// The analysis step that several commands share.
#pragma once

#include <filesystem>
#include <vector>

#include "kestrovane_cli/cli/context.h"
#include "shared_types/schemas.h"
#include "support/files.h"

namespace kv {

// Reads the identity map and analyses `path` with it as overrides (or without
// any when `use_identity_map` is false). Any failure becomes the CommandError
// "Could not analyze {path}: {error}".
std::vector<AuthorStats> analyze_with_identity_map(const std::filesystem::path& path, Context& context,
                                                   bool use_identity_map = true);

}  // namespace kv
