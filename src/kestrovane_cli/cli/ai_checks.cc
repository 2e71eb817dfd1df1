/*
 * Defines the three AI-assisted checks and runs one at a time against the platform's relay. A
 * check's request body is assembled as a list of text pieces, the graph and README JSON spliced in
 * as already written, so the large texts are neither parsed nor copied. run_ai_check prints the
 * disclosure, sends the body, and turns the answer into one result or skip line. Refusals,
 * timeouts, non-JSON answers and answers of the wrong shape each become a skip line; any other
 * failure from the call goes on to the caller.
 */
#include "kestrovane_cli/cli/ai_checks.h"

#include "kestrovane_cli/cli/print.h"
#include "kestrovane_cli/git_analysis/disclosure.h"

namespace kv {
namespace {

constexpr const char* kNoReason = "no reason given";

// An envelope's output_message as a skip line shows it.
std::string message_text(const Json& message) {
  // A null message reads as "no reason given"; a message that is neither null nor text is shown as
  // its JSON.
  if (message.is_null()) return kNoReason;
  return message.is_string() ? message.get<std::string>() : dump_json_body(message);
}

// A check's answer has a shape the client cannot read: the check is skipped
// with this reason.
class UnreadableAnswer : public std::runtime_error {
 public:
  // The prefix makes each reason read as a sentence, e.g. "the platform's answer is not a JSON
  // object".
  explicit UnreadableAnswer(const std::string& what) : std::runtime_error("the platform's answer " + what) {}
};

std::string count_line(const AiCheck& check, const Json& result) {
  // E.g. a result of [{"x":1}] for the README check gives "AI README check complete: 1 flag(s)
  // found."
  if (result.empty()) return std::string(check.label) + " complete: no issues found.";
  return std::string(check.label) + " complete: " + std::to_string(result.size()) + " flag(s) found.";
}

std::string frameworks_line(const AiCheck& check, const Json& result) {
  if (result.empty()) return std::string(check.label) + " complete: no frameworks confidently identified.";
  std::string names;
  for (const auto& entry : result) {
    // One entry that is not text skips the whole check, even if earlier names were fine.
    if (!entry.is_string()) throw UnreadableAnswer("names a framework with something that is not text");
    if (!names.empty()) names += ", ";
    names += shown_text(entry.get<std::string>());
  }
  return std::string(check.label) + " complete: " + names;
}

// The skip line's reason for a refusal: the envelope's message when the body
// carries one, else the failure's own text.
std::string refusal_reason(const HttpStatusFailure& failure) {
  Json body;
  try {
    // A body that is not JSON, such as an HTML error page or an empty body, falls back to the
    // failure's own text.
    body = parse_json_document(failure.response().body);
  } catch (const JsonSyntaxError&) {
    return failure.what();
  }
  // The body must be an object carrying output_message; e.g. the array ["output_message"] also
  // falls back to the failure's text.
  if (body.is_object() && body.contains("output_message")) return message_text(body["output_message"]);
  return failure.what();
}

// The line a relay answer gives: the result line, or the skip line of an
// envelope that is not a success.
std::string result_line(const AiCheck& check, const Json& answer) {
  if (!answer.is_object()) throw UnreadableAnswer("is not a JSON object");
  const auto status = answer.find("output_status");
  // Only a status that is exactly the text SUCCESS counts; a missing, non-text or other status
  // gives a skip line with the envelope's message.
  if (status == answer.end() || !status->is_string() ||
      status->get<std::string>() != constants::OutputStatus::SUCCESS) {
    const auto message = answer.find("output_message");
    return std::string(check.label) +
           " skipped: " + shown_text(message == answer.end() ? kNoReason : message_text(*message));
  }
  // An absent output_details or a null result leaves this empty list, which the result lines read
  // as no issues or no frameworks.
  Json result = Json::array();
  if (const auto details = answer.find("output_details"); details != answer.end()) {
    if (!details->is_object()) throw UnreadableAnswer("has details that are not a JSON object");
    if (const auto found = details->find("result"); found != details->end() && !found->is_null()) {
      if (!found->is_array()) throw UnreadableAnswer("has a result that is not a list");
      result = *found;
    }
  }
  return check.result_line(check, result);
}

}  // namespace

KeyChoice choose_key(const AIConfig& config) {
  // Only the exact text "byok" with a non-empty key counts; otherwise no key is kept at all, so a
  // stored key is never sent in platform mode.
  const bool byok = config.mode.is_string() && config.mode.get<std::string>() == "byok" && config.byok_api_key &&
                    !config.byok_api_key->empty();
  return {byok, byok ? config.byok_api_key : std::nullopt};
}

const std::vector<AiCheck>& ai_checks() {
  // Built once on first call; the list's order is the order the checks run.
  static const std::vector<AiCheck> kChecks = {
      {.feature = "readme_consistency",
       .label = "AI README check",
       .disclosure = "AI README check: sending README.md's text and graph.json as written (the whole graph, file "
                     "paths included) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf.",
       .inputs = [](const AiCheckInputs& given, std::string&) -> std::vector<std::string_view> {
         // readme_json is already a JSON string and graph_json the graph's text as written, so
         // both are spliced in without parsing; the views must outlive the request.
         return {"{\"readme_text\": ", given.readme_json, ", \"graphify_output\": ", given.graph_json, "}"};
       },
       .result_line = count_line},
      {.feature = "framework_detection",
       .label = "AI framework check",
       .disclosure = "AI framework check: sending graph.json as written (the whole graph, file paths included; no "
                     "README text) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf to identify "
                     "frameworks/major libraries used.",
       .inputs = [](const AiCheckInputs& given, std::string&) -> std::vector<std::string_view> {
         return {"{\"graphify_output\": ", given.graph_json, "}"};
       },
       .result_line = frameworks_line},
      {.feature = "ai_dumped_repo_detection",
       .label = "AI dumped-repo check",
       .disclosure = "AI dumped-repo check: sending each author's commit count and first/last commit timestamps "
                     "only (no handle, no email, no line counts) plus graph.json as written (the whole graph, file "
                     "paths included) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf to judge "
                     "whether the commit timing pattern looks organic relative to the codebase's structure.",
       // Made from the very records that are submitted, so the platform can
       // match this check to the submission.
       .inputs = [](const AiCheckInputs& given, std::string& made) -> std::vector<std::string_view> {
         // The summary text lives in the caller's `made`, which outlives the request, so the
         // returned view into it stays valid.
         made = dump_json_body(build_commit_timing_summary(given.stats));
         return {"{\"commit_timing_summary\": ", made, ", \"graphify_output\": ", given.graph_json, "}"};
       },
       .result_line = count_line},
  };
  return kChecks;
}

std::string ai_check_disclosure(const AiCheck& check, bool byok) {
  std::string text(check.disclosure);
  text += '\n';
  // The key itself is never part of the disclosure, only whose key pays.
  text += byok ? "Using your own OpenAI API key (BYOK mode): it is sent with this one request only, used for "
                 "this one call, and never stored server-side or logged."
               : "Using kestrovane's platform OpenAI key (subject to a daily usage cap). Switch to your own key "
                 "any time with `kestrovane ai configure --byok-key <key>`.";
  return text;
}

void run_ai_check(const AiCheck& check, const AiCheckInputs& given, const KeyChoice& key, const Platform& platform,
                  Console& console) {
  // The disclosure is printed before anything is sent, so it appears even when the request then
  // fails.
  print_lines(console, ai_check_disclosure(check, key.byok));

  // Both the feature name and the key are JSON-encoded; no key gives a literal null, e.g.
  // {"feature": "framework_detection", "inputs": {...}, "byok_api_key": null}.
  const std::string head = "{\"feature\": " + dump_json_body(Json(std::string(check.feature))) + ", \"inputs\": ";
  const std::string tail =
      ", \"byok_api_key\": " + (key.byok_api_key ? dump_json_body(*key.byok_api_key) : std::string("null")) + "}";
  std::string made;
  const std::vector<std::string_view> inputs = check.inputs(given, made);
  // The body is views into head, the input pieces and tail, all locals that live until the call
  // returns.
  std::vector<std::string_view> body = {head};
  body.insert(body.end(), inputs.begin(), inputs.end());
  body.push_back(tail);

  // Skip returns nothing, so `return skip(...)` prints the one line and ends the run.
  const auto skip = [&](const std::string& reason) {
    console.print(std::string(check.label) + " skipped: " + shown_text(reason));
  };
  Json answer;
  try {
    // A refusal, a slow answer or one that cannot be read only skips the
    // check; a platform that cannot be reached ends the command.
    answer = platform.call([&](const PlatformApi& api) { return api.ai_relay(body); }, {});
  } catch (const HttpStatusFailure& failure) {
    // An HTTP refusal shows the envelope's message when its body has one, else the status text.
    return skip(refusal_reason(failure));
  } catch (const ReadTimeout& failure) {
    return skip(failure.what());
  } catch (const AnswerNotJson& failure) {
    return skip(failure.what());
  }
  std::string line;
  try {
    // Shape errors in the answer are caught apart from the call's failures and give a skip line
    // with their reason.
    line = result_line(check, answer);
  } catch (const UnreadableAnswer& failure) {
    return skip(failure.what());
  }
  // Exactly one result or skip line is printed after the disclosure.
  console.print(line);
}

}  // namespace kv
