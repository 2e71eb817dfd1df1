// The identity map file: commit e-mail address to verified GitHub handle.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shared_types/schemas.h"

namespace kv {

using IdentityMap = OrderedMap<std::string>;

// The file's members in file order; an empty map when there is no file.
// Throws FileFormatError (naming the file) when it cannot be read, is not
// JSON, or is not an object whose values are texts.
IdentityMap load_identity_map(const std::filesystem::path& identity_map_path);

// The file content: members sorted by code point, two-space indent, ASCII
// with \uXXXX escapes, "{}" when empty, no final line feed.
std::string format_identity_map(const IdentityMap& mapping);

// The same, from the file's content; `source` names the file in messages.
IdentityMap parse_identity_map(std::string_view text, const std::string& source);

// Replaces the file atomically, creating the settings directory (0700) first.
void save_identity_map(const std::filesystem::path& identity_map_path, const IdentityMap& mapping);

}  // namespace kv
