// The pieces of `submit`: the author-statistics objects, README decoding, the
// key choice and the AI-assisted check runner.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/api_client.h"
#include "shared_types/schemas.h"
#include "support/json_text.h"
#include "support/terminal.h"

namespace kv {

// Hours a submission flagged for review usually waits for its review.
inline constexpr int REVIEW_QUEUE_SLA_HOURS = 48;

// The author-statistics object: all thirteen members in declaration order,
// nulls as null, timestamps as timestamp text. Shares nothing with `stats`.
Json author_stats_to_dict(const AuthorStats& stats);

// A file's text: strict UTF-8 (a byte-order mark stays as U+FEFF), else
// strict UTF-16, else UTF-8 with replacement characters. Fails only when the
// file cannot be read.
std::string read_text_best_effort(const std::filesystem::path& path);

// Whose OpenAI key the checks of one submission run on.
struct KeyChoice {
  bool byok = false;
  std::optional<std::string> byok_api_key;  // set exactly when byok
};
KeyChoice choose_key(const AIConfig& config);

// The line printed for a check's result list (null counts as empty).
using ResultDescriber = std::function<std::string(const Json& result)>;

struct AiCheck {
  std::string_view feature;
  std::string_view label;
  ResultDescriber describe_results;
};

// The three checks, in the order they run.
const std::vector<AiCheck>& ai_checks();

// Runs one check: prints its disclosure, sends the relay request whose
// `inputs` member is the given serialised pieces, and prints the result or
// skip line. A platform that cannot be reached ends the command.
void run_ai_check(const AiCheck& check, const std::vector<std::string_view>& inputs, const KeyChoice& key,
                  const PlatformApi& api, Console& console);

}  // namespace kv
