// Timestamp parsing on arbitrary text: what parses keeps its text in the
// normal form, parses again to the same instant and text, has its date part
// as its local date, and a microsecond within a second.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = kv::parse_iso8601(text);
  if (!parsed) return 0;
  if (parsed->microsecond < 0 || parsed->microsecond > 999999) std::abort();
  if (kv::format_iso8601(*parsed) != parsed->text) std::abort();
  const auto again = kv::parse_iso8601(parsed->text);
  if (!again || again->text != parsed->text || *again != *parsed) std::abort();
  const std::string_view normal = parsed->text;
  if (kv::format_local_date(*parsed) != normal.substr(0, normal.find('T'))) std::abort();
  return 0;
}
