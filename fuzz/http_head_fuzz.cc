// An answer's head as the transport takes it from libcurl, one line at a
// time, on arbitrary bytes: the reason phrase and the headers hold no line
// end, no name a colon, no value leading white space; written out again in
// HTTP's form and taken again they come back unchanged; and a status
// failure built on them is described on one line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/http.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

// Hands `head` over the way libcurl does: each line with its line feed.
kv::HttpResponse taken(std::string_view head) {
  kv::HttpResponse response;
  while (!head.empty()) {
    const std::size_t end = head.find('\n');
    const std::size_t length = end == std::string_view::npos ? head.size() : end + 1;
    kv::take_answer_head_line(head.substr(0, length), response);
    head.remove_prefix(length);
  }
  return response;
}

bool ends_a_line(std::string_view text) { return !text.empty() && (text.back() == '\r' || text.back() == '\n'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kv::HttpResponse response = taken(std::string_view(reinterpret_cast<const char*>(data), size));
  require(response.reason.find('\n') == std::string::npos && !ends_a_line(response.reason));
  std::string written = "HTTP/1.1 200 " + response.reason + "\r\n";
  for (const auto& [name, value] : response.headers) {
    require(name.find(':') == std::string::npos && name.find('\n') == std::string::npos);
    require(value.find('\n') == std::string::npos && !ends_a_line(value));
    require(value.empty() || (value.front() != ' ' && value.front() != '\t'));
    written += name + ": " + value + "\r\n";
  }
  written += "\r\n";
  const kv::HttpResponse again = taken(written);
  require(again.reason == response.reason && again.headers == response.headers);

  kv::HttpResponse failed = response;
  failed.status = 500;
  failed.url = "https://api.example/actions/x";
  require(std::string_view(kv::HttpStatusFailure(failed).what()).find('\n') == std::string_view::npos);
  return 0;
}
