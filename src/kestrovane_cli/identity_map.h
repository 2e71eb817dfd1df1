// The identity map file: commit e-mail address to verified GitHub handle.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/json_text.h"
#include "support/ordered_map.h"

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

// The map as the platform takes it: an object of e-mail address to handle,
// in the map's order.
Json mapping_json(const IdentityMap& mapping);

// Replaces the file atomically, creating the settings directory (0700) first.
void save_identity_map(const std::filesystem::path& identity_map_path, const IdentityMap& mapping);

// Reads the file afresh and lets `change` add to the map, then saves it when
// `change` returns true; no other save of the file can come in between, so
// entries that another run saved meanwhile stay. Returns the map as saved,
// or as read when nothing was. Fails as load_identity_map and
// save_identity_map do.
IdentityMap update_identity_map(const std::filesystem::path& identity_map_path,
                                const std::function<bool(IdentityMap&)>& change);

}  // namespace kv
