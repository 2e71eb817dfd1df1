// The AI-assisted checks of a submission and the key they run on. Each is
// disclosed, sent to the platform's relay, and its result or skip printed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestrovane_cli/ai_config.h"
#include "kestrovane_cli/cli/platform.h"
#include "shared_types/schemas.h"
#include "support/json_text.h"
#include "support/terminal.h"

namespace kv {

// Whose OpenAI key the checks of one submission run on.
struct KeyChoice {
  bool byok = false;
  std::optional<std::string> byok_api_key;  // set exactly when byok
};
KeyChoice choose_key(const AIConfig& config);

// What the checks of one submission are given, each made once: the README's
// text as a JSON string, graph.json as written, and the records submitted.
struct AiCheckInputs {
  std::string_view readme_json;
  std::string_view graph_json;
  const std::vector<AuthorStats>& stats;
};

// One check: all that differs from one to the next.
struct AiCheck {
  std::string_view feature;     // the relay's name for it
  std::string_view label;       // how its lines name it
  std::string_view disclosure;  // what it sends, said before it runs
  // The pieces of the request's `inputs` member; `made` keeps any text made
  // for them.
  std::vector<std::string_view> (*inputs)(const AiCheckInputs& given, std::string& made);
  // The line printed for its result list (null counts as empty).
  std::string (*result_line)(const AiCheck& check, const Json& result);
};

// The checks, in the order they run.
const std::vector<AiCheck>& ai_checks();

// The disclosure of a check: what it sends, then whose key pays.
std::string ai_check_disclosure(const AiCheck& check, bool byok);

// Runs one check: prints its disclosure, sends the relay request, and prints
// the result or skip line. A platform that cannot be reached ends the command.
void run_ai_check(const AiCheck& check, const AiCheckInputs& given, const KeyChoice& key, const Platform& platform,
                  Console& console);

}  // namespace kv
