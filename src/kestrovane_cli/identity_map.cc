#include "kestrovane_cli/identity_map.h"

#include <algorithm>

#include "support/files.h"
#include "support/json_text.h"

namespace kv {

namespace {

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
  if (!document) return {};
  return identity_map_from(*document, identity_map_path.string());
}

IdentityMap parse_identity_map(std::string_view text, const std::string& source) {
  try {
    return identity_map_from(parse_json_document(text), source);
  } catch (const JsonSyntaxError& e) {
    throw FileFormatError(source + " is not valid JSON: " + e.what());
  }
}

std::string format_identity_map(const IdentityMap& mapping) {
  if (mapping.empty()) return "{}";
  std::vector<const IdentityMap::Entry*> sorted;
  sorted.reserve(mapping.size());
  for (const auto& entry : mapping) sorted.push_back(&entry);
  // Byte order of UTF-8 is code point order.
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  std::string text = "{\n";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    text += "  ";
    append_json_string_ascii(text, sorted[i]->first);
    text += ": ";
    append_json_string_ascii(text, sorted[i]->second);
    text += i + 1 < sorted.size() ? ",\n" : "\n";
  }
  text += "}";
  return text;
}

void save_identity_map(const std::filesystem::path& identity_map_path, const IdentityMap& mapping) {
  ensure_private_directory(identity_map_path.parent_path());
  atomic_write(identity_map_path, format_identity_map(mapping), FileMode::kUserDefault);
}

}  // namespace kv
