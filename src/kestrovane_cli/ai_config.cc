/*
 * Reads, formats and writes the AI settings file: load_ai_config lays the stored "mode" and
 * "byok_api_key" over DEFAULT_CONFIG, and save_ai_config writes what format_ai_config builds,
 * owner-only.
 */
#include "kestrovane_cli/ai_config.h"

#include "support/files.h"

namespace kv {

AIConfig load_ai_config(const std::filesystem::path& ai_config_path) {
  AIConfig config = DEFAULT_CONFIG;
  const auto document = read_json_object_file(ai_config_path);
  // With no document from the reader, the defaults stand unchanged.
  if (!document) return config;
  // Mode is taken as any JSON value, without a type check.
  if (const auto mode = document->find("mode"); mode != document->end()) config.mode = *mode;
  if (const auto key = document->find("byok_api_key"); key != document->end()) {
    if (key->is_string()) {
      config.byok_api_key = key->get<std::string>();
    } else if (key->is_null()) {
      // An explicit null clears the key rather than being refused.
      config.byok_api_key.reset();
    } else {
      throw FileFormatError(ai_config_path.string() + ": \"byok_api_key\" should be a string or null, but is " +
                            json_type_phrase(*key));
    }
  }
  return config;
}

std::string format_ai_config(const std::string& mode, const std::optional<std::string>& api_key) {
  return dump_json_ascii(Json{{"mode", mode}, {"byok_api_key", api_key ? Json(*api_key) : Json(nullptr)}}, 2);
}

void save_ai_config(const std::filesystem::path& ai_config_path, const std::string& mode,
                    const std::optional<std::string>& api_key) {
  // The directory must exist before the atomic write into it.
  ensure_private_directory(ai_config_path.parent_path());
  atomic_write(ai_config_path, format_ai_config(mode, api_key), FileMode::kOwnerOnly);
}

}  // namespace kv
