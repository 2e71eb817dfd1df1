// The AI settings reader on arbitrary file content: it gives settings or
// refuses the file with a one-line FileFormatError; settings the program
// would store (a text mode) are written in its form, as ASCII, and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "file_input.h"
#include "kestrovane_cli/ai_config.h"
#include "support/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::fuzz::FileInput file("ai_config.json");
  file.hold(std::string_view(reinterpret_cast<const char*>(data), size));
  kv::AIConfig config;
  try {
    config = kv::load_ai_config(file.path());
  } catch (const kv::FileFormatError& e) {
    kv::fuzz::require_one_line(e.what());
    return 0;
  }
  if (!config.mode.is_string()) return 0;

  const std::string mode = config.mode.get<std::string>();
  const std::string written = kv::format_ai_config(mode, config.byok_api_key);
  for (const char c : written) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  file.hold(written);
  const kv::AIConfig reread = kv::load_ai_config(file.path());
  if (reread.mode != config.mode || reread.byok_api_key != config.byok_api_key) std::abort();
  return 0;
}
