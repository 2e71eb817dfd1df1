/*
 * Reads, writes and updates the identity map file, a JSON object from e-mail address to handle.
 * Loading and parsing both go through identity_map_from, which checks that the document is an
 * object of strings and copies its members in the order items() yields them. parse_identity_map
 * also turns JSON syntax errors into FileFormatError. format_identity_map builds the sorted,
 * ASCII-escaped file text, which save_identity_map and update_identity_map write atomically after
 * creating the parent directory. update_identity_map reads, changes and writes inside
 * atomic_update's callback, so the change always starts from the file as it is then.
 */
#include "kestrovane_cli/identity_map.h"

#include "support/files.h"
#include "support/json_text.h"

namespace kv {

namespace {

// Shared by load and parse: rejects a non-object document and any non-string value, naming the
// source and the offending key as an ASCII JSON string.
IdentityMap identity_map_from(const Json& document, const std::string& source) {
  if (!document.is_object()) {
    throw FileFormatError(source + " should hold a JSON object, but holds " + json_type_phrase(document));
  }
  IdentityMap mapping;
  for (const auto& [email, handle] : document.items()) {
    if (!handle.is_string()) {
      throw FileFormatError(source + ": the handle for " + json_string_ascii(email) + " should be a string, but is " +
                            json_type_phrase(handle));
    }
    mapping.set(email, handle.get<std::string>());
  }
  return mapping;
}

}  // namespace

IdentityMap load_identity_map(const std::filesystem::path& identity_map_path) {
  const auto document = read_json_file(identity_map_path);
  // No file gives an empty map, and reading creates nothing.
  if (!document) return {};
  return identity_map_from(*document, identity_map_path.string());
}

IdentityMap parse_identity_map(std::string_view text, const std::string& source) {
  try {
    return identity_map_from(parse_json_document(text), source);
  } catch (const JsonSyntaxError& e) {
    // Syntax errors are thrown again with the source name in front, so callers only ever see
    // FileFormatError.
    throw FileFormatError(source + " is not valid JSON: " + e.what());
  }
}

std::string format_identity_map(const IdentityMap& mapping) {
  // nlohmann::json keeps members sorted by byte, and UTF-8's byte order is code point order.
  nlohmann::json sorted = nlohmann::json::object();
  for (const auto& [email, handle] : mapping) sorted[email] = handle;
  return sorted.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
}

Json mapping_json(const IdentityMap& mapping) {
  Json object = Json::object();
  for (const auto& [email, handle] : mapping) object[email] = handle;
  return object;
}

void save_identity_map(const std::filesystem::path& identity_map_path, const IdentityMap& mapping) {
  // The directory has to exist before atomic_write can place its temporary file beside the target.
  ensure_private_directory(identity_map_path.parent_path());
  atomic_write(identity_map_path, format_identity_map(mapping), FileMode::kUserDefault);
}

IdentityMap update_identity_map(const std::filesystem::path& identity_map_path,
                                const std::function<bool(IdentityMap&)>& change) {
  ensure_private_directory(identity_map_path.parent_path());
  IdentityMap mapping;
  // The callback gets the current text, or nothing when there is no file. Returning nullopt writes
  // nothing, so `mapping` is then the map as read.
  atomic_update(identity_map_path, FileMode::kUserDefault,
                [&](const std::optional<std::string>& current) -> std::optional<std::string> {
                  // A malformed file throws here, before `change` runs.
                  mapping = current ? parse_identity_map(*current, identity_map_path.string()) : IdentityMap{};
                  if (!change(mapping)) return std::nullopt;
                  return format_identity_map(mapping);
                });
  return mapping;
}

}  // namespace kv
