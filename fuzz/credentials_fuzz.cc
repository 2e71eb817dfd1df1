// The credentials file reader on arbitrary file content: each value is read,
// or the file refused with a one-line FileFormatError; values that the
// program would store are written in its form, as ASCII, and read back
// unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "file_input.h"
#include "kestrovane_cli/api_client/credentials.h"
#include "support/json_text.h"
#include "support/text_decode.h"

namespace {

using Value = std::optional<std::string>;

// The value read, or nothing when the file was refused.
template <typename Load>
std::optional<Value> read_or_refuse(Load load) {
  try {
    return load();
  } catch (const kv::FileFormatError& e) {
    kv::fuzz::require_one_line(e.what());
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kv::fuzz::FileInput file("credentials.json");
  file.hold(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto token = read_or_refuse([] { return kv::load_token(file.path()); });
  const auto dev_id = read_or_refuse([] { return kv::load_dev_id(file.path()); });
  if (!token || !dev_id || !*token) return 0;
  // What save_credentials refuses is never written.
  if (kv::holds_control_character(**token) || (*dev_id && kv::holds_control_character(**dev_id))) return 0;

  const std::string written = kv::format_credentials(**token, *dev_id);
  for (const char c : written) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  file.hold(written);
  if (kv::load_token(file.path()) != *token || kv::load_dev_id(file.path()) != *dev_id) std::abort();
  return 0;
}
