// The AI settings file: whose OpenAI key the AI-assisted checks run on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "support/json_text.h"

namespace kv {

// The settings as read. `mode` is the stored JSON value as is ("platform" or
// "byok" when the program wrote it; a hand-edited file may hold anything).
struct AIConfig {
  Json mode = "platform";
  std::optional<std::string> byok_api_key;
};

// In force while no AI settings file exists.
inline const AIConfig DEFAULT_CONFIG{};

// The stored object laid over DEFAULT_CONFIG. Throws FileFormatError (naming
// the file) when it cannot be read, is not a JSON object, or `byok_api_key`
// is neither text nor null. Creates nothing.
AIConfig load_ai_config(const std::filesystem::path& ai_config_path);

// The file content: four lines, two-space indent, ASCII, no final line feed.
std::string format_ai_config(const std::string& mode, const std::optional<std::string>& api_key);

// Replaces the file atomically with mode 0600, creating the settings directory.
void save_ai_config(const std::filesystem::path& ai_config_path, const std::string& mode,
                    const std::optional<std::string>& api_key = std::nullopt);

}  // namespace kv
