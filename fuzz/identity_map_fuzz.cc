// The identity map reader on arbitrary file content: it either refuses the
// content with FileFormatError or gives a map that survives being written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrovane_cli/identity_map.h"
#include "support/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::IdentityMap mapping;
  try {
    mapping = kv::parse_identity_map(text, "identity_map.json");
  } catch (const kv::FileFormatError& e) {
    if (std::string_view(e.what()).find('\n') != std::string_view::npos) std::abort();
    return 0;
  }
  const std::string written = kv::format_identity_map(mapping);
  const kv::IdentityMap reread = kv::parse_identity_map(written, "identity_map.json");
  if (reread.size() != mapping.size() || kv::format_identity_map(reread) != written) std::abort();
  return 0;
}
