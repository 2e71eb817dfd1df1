// The git-log parser on arbitrary output: it either fails with AnalysisError
// or gives records, and feeding the same bytes in other chunk sizes changes
// neither. The exclusion check is compared with its plain definition.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrovane_cli/git_analysis.h"
#include "kestrovane_cli/git_analysis/git_log_parser.h"
#include "support/random.h"

namespace {

using Outcome = std::variant<std::string, std::vector<kv::AuthorStats>>;  // error text or records

Outcome parse(std::string_view log, std::size_t chunk, const kv::IdentityMap* overrides) {
  kv::GitLogParser parser(overrides);
  kv::Random random(42);
  try {
    for (std::size_t pos = 0; pos < log.size(); pos += chunk) parser.feed(log.substr(pos, chunk));
    return parser.finish(random);
  } catch (const kv::AnalysisError& e) {
    return std::string(e.what());
  }
}

bool excluded_by_definition(std::string_view path) {
  for (const auto segment : kv::EXCLUDED_PATH_SEGMENTS) {
    if (path.find(segment) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the chunk size of the second run.
  const std::size_t chunk = 1 + data[0] % 13;
  const std::string_view log(reinterpret_cast<const char*>(data) + 1, size - 1);

  kv::IdentityMap overrides;
  overrides.set("ann@x.org", "ann-gh");
  overrides.set("empty@x.org", "");
  const Outcome whole = parse(log, log.size() + 1, &overrides);
  if (parse(log, chunk, &overrides) != whole) std::abort();
  if (std::holds_alternative<std::string>(whole) && std::get<std::string>(whole).find('\n') != std::string::npos) {
    std::abort();  // descriptions are one line
  }
  if (kv::is_excluded(log) != excluded_by_definition(log)) std::abort();
  return 0;
}
