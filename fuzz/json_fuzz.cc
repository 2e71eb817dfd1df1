// The JSON checks on arbitrary bytes: parse_json_document and the hand-written
// validate_json_text each either accept or refuse with a one-line
// JsonSyntaxError, never crash, however deep or NUL-laden the input. They
// agree except where the check is meant to be more lenient (lone surrogate
// escapes, numbers beyond a double), and what the parser accepts survives
// being written in the settings files' form and read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "support/json_text.h"
#include "support/json_validate.h"

namespace {

// The error text, or nothing when `check` accepts.
template <typename Check>
std::optional<std::string> refusal(Check check) {
  try {
    check();
    return std::nullopt;
  } catch (const kv::JsonSyntaxError& e) {
    const std::string message = e.what();
    if (message.empty() || message.find('\n') != std::string::npos) std::abort();
    return message;
  }
}

bool holds_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos; at = text.find("\\u", at + 1)) {
    if (at + 3 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D') &&
        std::string_view("89abcdefABCDEF").find(text[at + 3]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kv::Json value;
  const auto parse_refusal = refusal([&] { value = kv::parse_json_document(text); });
  const auto check_refusal = refusal([&] { kv::validate_json_text(text); });

  if (!parse_refusal) {
    if (check_refusal) std::abort();  // the check refused what the parser took
    const std::string written = kv::dump_json_ascii(value, 2);
    for (const char c : written) {
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    if (kv::parse_json_document(written) != value) std::abort();
  } else if (!check_refusal && *parse_refusal != "number out of range" && !holds_surrogate_escape(text)) {
    std::abort();  // the check took what the parser refused, for no reason of its own
  }
  return 0;
}
