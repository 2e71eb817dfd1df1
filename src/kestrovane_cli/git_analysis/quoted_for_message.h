// Outside text quoted inside an analysis error's one-line message.
#pragma once

#include <string>
#include <string_view>

namespace kv {

// Shown escaped already (a NUL byte would end the message's C string, and
// every display of it, early) and cut after `limit` bytes.
std::string quoted_for_message(std::string_view text, std::size_t limit = 200);

}  // namespace kv
