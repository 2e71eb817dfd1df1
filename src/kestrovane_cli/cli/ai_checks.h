// The three AI-assisted checks of a submission and the key they run on. Each
// is disclosed, sent to the platform's relay, and its result or skip printed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/cli/platform.h"
#include "support/json_text.h"
#include "support/terminal.h"

namespace kv {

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
                  const Platform& platform, Console& console);

}  // namespace kv
