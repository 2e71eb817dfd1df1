/*
 * Tests key choice, the disclosure texts and run_ai_check's printed lines against a transport that
 * answers from a script. Each run prints the two-line disclosure and then one result or skip line,
 * which the newline counts check. Successes, failure envelopes, error statuses with JSON, HTML,
 * empty and array bodies, timeouts and malformed answers are each mapped to their exact line, and
 * a check that fails must not stop the next one. A connection failure alone must end the command,
 * and the key must reach the request but never the console.
 */
#include "kestrovane_cli/cli/ai_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <sstream>

namespace kv {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

TEST(KeyChoice, OnlyExactByokWithANonEmptyKey) {
  // Only the lowercase "byok" with a non-empty key selects BYOK; a different case, a leading
  // space, a null mode, an empty key or no key all fall back to the platform.
  const std::tuple<Json, std::optional<std::string>, bool> cases[] = {
      {"byok", "sk-1", true},  {"byok", "", false},      {"byok", std::nullopt, false}, {"platform", "sk-1", false},
      {"BYOK", "sk-1", false}, {nullptr, "sk-1", false}, {" byok", "sk-1", false},
  };
  for (const auto& [mode, key, byok] : cases) {
    const KeyChoice choice = choose_key(AIConfig{mode, key});
    EXPECT_EQ(choice.byok, byok) << mode;
    // Outside BYOK the stored key must be dropped, not passed along.
    EXPECT_EQ(choice.byok_api_key, byok ? key : std::nullopt) << mode;
  }
}

// Inputs of no consequence to the answer's lines.
const std::vector<AuthorStats> kNoStats;
// "\"\"" is the JSON text of an empty string and "{}" an empty graph.
const AiCheckInputs kGiven{.readme_json = "\"\"", .graph_json = "{}", .stats = kNoStats};

const AiCheck& check_named(std::string_view feature) {
  for (const AiCheck& check : ai_checks()) {
    if (check.feature == feature) return check;
  }
  // A feature renamed in ai_checks makes the lookup throw, so the test fails plainly.
  throw std::out_of_range(std::string(feature));
}

// Each disclosure says what its check really sends: graph.json whole.
TEST(AiDisclosure, SaysTheWholeGraphIsSent) {
  const std::pair<const char*, const char*> cases[] = {
      {"readme_consistency",
       "AI README check: sending README.md's text and graph.json as written (the whole graph, file paths "
       "included) to kestrovane's AI relay endpoint, which calls OpenAI on your behalf."},
      {"framework_detection",
       "AI framework check: sending graph.json as written (the whole graph, file paths included; no README text) "
       "to kestrovane's AI relay endpoint, which calls OpenAI on your behalf to identify frameworks/major libraries "
       "used."},
      {"ai_dumped_repo_detection",
       "AI dumped-repo check: sending each author's commit count and first/last commit timestamps only (no handle, "
       "no email, no line counts) plus graph.json as written (the whole graph, file paths included) to kestrovane's "
       "AI relay endpoint, which calls OpenAI on your behalf to judge whether the commit timing pattern looks "
       "organic relative to the codebase's structure."},
  };
  for (const auto& [feature, text] : cases) {
    // The check's own text must come first, then a newline, then the key note.
    EXPECT_THAT(ai_check_disclosure(check_named(feature), false), ::testing::StartsWith(std::string(text) + "\nUsing "))
        << feature;
  }
}

TEST(AiDisclosure, TextThenKeyNote) {
  EXPECT_THAT(ai_check_disclosure(check_named("framework_detection"), false),
              ::testing::EndsWith("to identify frameworks/major libraries used.\nUsing kestrovane's platform OpenAI "
                                  "key (subject to a daily usage cap). Switch to your own key any time with "
                                  "`kestrovane ai configure --byok-key <key>`."));
  EXPECT_THAT(ai_check_disclosure(check_named("readme_consistency"), true),
              ::testing::EndsWith("on your behalf.\nUsing your own OpenAI API key (BYOK mode): it is sent with this "
                                  "one request only, used for this one call, and never stored server-side or "
                                  "logged."));
}

// A transport that answers from a script and records what it was sent.
class ScriptedTransport : public HttpTransport {
 public:
  // Answers are used front first, one per request, so a test queues one answer for each check it
  // runs.
  std::deque<std::function<HttpResponse(const HttpRequest&)>> answers;
  std::vector<std::string> bodies;

  HttpResponse send(const HttpRequest& request) override {
    std::string body;
    // The body arrives as pieces; joining them gives the request as one JSON document.
    for (const auto piece : request.body) body += piece;
    bodies.push_back(body);
    auto answer = answers.front();
    answers.pop_front();
    return answer(request);
  }
};

std::function<HttpResponse(const HttpRequest&)> respond(int status, std::string body) {
  return [status, body](const HttpRequest& request) {
    // The answer names the request's URL and the standard reason phrase, e.g. 502 gives "Bad
    // Gateway", which the skip lines quote.
    return HttpResponse{status, std::string(standard_reason_phrase(status)), request.url, {}, body};
  };
}

struct CheckOutcome {
  const char* name;
  std::function<HttpResponse(const HttpRequest&)> answer;
  // Index into ai_checks(): 0 is the README check, 1 the framework check, 2 the dumped-repo check.
  std::size_t check;
  std::string line;
};

TEST(RunAiCheck, ResultAndSkipLines) {
  const auto refused = [](const HttpRequest&) -> HttpResponse { throw ConnectionFailure("refused"); };
  // A 200 answer is read as an envelope; an error status uses the body's output_message only when
  // the body is a JSON object carrying it.
  const CheckOutcome cases[] = {
      {"one flag", respond(200, R"({"output_status":"SUCCESS","output_details":{"result":[{"x":1}]}})"), 0,
       "AI README check complete: 1 flag(s) found."},
      {"no details", respond(200, R"({"output_status":"SUCCESS"})"), 0, "AI README check complete: no issues found."},
      {"null result", respond(200, R"({"output_status":"SUCCESS","output_details":{"result":null}})"), 2,
       "AI dumped-repo check complete: no issues found."},
      {"frameworks", respond(200, R"({"output_status":"SUCCESS","output_details":{"result":["React","Flask"]}})"), 1,
       "AI framework check complete: React, Flask"},
      {"no frameworks", respond(200, R"({"output_status":"SUCCESS","output_details":{"result":[]}})"), 1,
       "AI framework check complete: no frameworks confidently identified."},
      {"failure envelope", respond(200, R"({"output_status":"FAILURE","output_message":"daily cap reached"})"), 0,
       "AI README check skipped: daily cap reached"},
      {"missing status", respond(200, R"({"output_message":"odd"})"), 1, "AI framework check skipped: odd"},
      {"json error body", respond(429, R"({"output_status":"FAILURE","output_message":"slow down"})"), 0,
       "AI README check skipped: slow down"},
      {"html error body", respond(502, "<html>bad gateway</html>"), 0,
       "AI README check skipped: HTTP status 502 Bad Gateway from https://api.test/actions/ai_relay"},
      {"empty error body", respond(500, ""), 2,
       "AI dumped-repo check skipped: HTTP status 500 Internal Server Error from https://api.test/actions/ai_relay"},
      {"null message, status 200", respond(200, R"({"output_status":"FAILURE","output_message":null})"), 0,
       "AI README check skipped: no reason given"},
      {"null message, error status", respond(403, R"({"output_status":"FAILURE","output_message":null})"), 0,
       "AI README check skipped: no reason given"},
      {"array error body", respond(400, "[\"output_message\"]"), 2,
       "AI dumped-repo check skipped: HTTP status 400 Bad Request from https://api.test/actions/ai_relay"},
  };
  for (const auto& c : cases) {
    ScriptedTransport http;
    http.answers.push_back(c.answer);
    std::istringstream in;
    std::ostringstream out, err;
    Console console(in, out, err, false);
    const Platform api(PlatformApi{http, "https://api.test", "/nonexistent/credentials.json"});
    run_ai_check(ai_checks()[c.check], kGiven, KeyChoice{}, api, console);
    const std::string printed = out.str();
    EXPECT_THAT(printed, ::testing::EndsWith("\n" + c.line + "\n")) << c.name;
    // Three newlines: the disclosure's two lines and the single result or skip line.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3) << c.name;
  }
  ScriptedTransport http;
  http.answers.push_back(refused);
  std::istringstream in;
  std::ostringstream out, err;
  Console console(in, out, err, false);
  const Platform api(PlatformApi{http, "https://api.test", "/nonexistent/credentials.json"});
  // A connection failure is not caught as a skip: it ends the command with an error naming the
  // platform's base URL.
  EXPECT_THAT([&] { run_ai_check(ai_checks()[0], kGiven, KeyChoice{}, api, console); },
              ThrowsMessage<CommandError>("Could not reach https://api.test."));
}

TEST(RunAiCheck, RelayRequestCarriesTheKeyChoice) {
  ScriptedTransport http;
  http.answers.push_back(respond(200, R"({"output_status":"SUCCESS"})"));
  http.answers.push_back(respond(200, R"({"output_status":"SUCCESS"})"));
  std::istringstream in;
  std::ostringstream out, err;
  Console console(in, out, err, false);
  const Platform api(PlatformApi{http, "https://api.test", "/nonexistent/credentials.json"});
  const AiCheckInputs given{.readme_json = "\"\"", .graph_json = "[1]", .stats = kNoStats};
  run_ai_check(check_named("framework_detection"), given, KeyChoice{true, "sk-9"}, api, console);
  run_ai_check(check_named("framework_detection"), given, KeyChoice{}, api, console);
  // The bodies are parsed and dumped again so the spacing of the pieces does not matter, only the
  // members and their order.
  EXPECT_EQ(parse_json_document(http.bodies[0]).dump(),
            R"({"feature":"framework_detection","inputs":{"graphify_output":[1]},"byok_api_key":"sk-9"})");
  EXPECT_EQ(parse_json_document(http.bodies[1]).dump(),
            R"({"feature":"framework_detection","inputs":{"graphify_output":[1]},"byok_api_key":null})");
  EXPECT_THAT(out.str(), HasSubstr("Using your own OpenAI API key (BYOK mode)"));
  // The key is sent in the request but never printed.
  EXPECT_THAT(out.str(), ::testing::Not(HasSubstr("sk-9")));
}

// A check never blocks the submission: an answer that is slow or cannot be
// read is that check's skip line, and the next check runs.
TEST(RunAiCheck, SlowOrUnreadableAnswersSkipTheCheck) {
  const auto slow = [](const HttpRequest& request) -> HttpResponse {
    throw ReadTimeout("no answer from " + request.url + " within 30 seconds");
  };
  // The status and URL that the non-JSON answers' reasons name.
  const std::string from = " from https://api.test/actions/ai_relay (status 200)";
  const std::pair<std::function<HttpResponse(const HttpRequest&)>, std::string> cases[] = {
      {slow, "no answer from https://api.test/actions/ai_relay within 30 seconds"},
      {respond(200, "<html>ok</html>"),
       "the answer" + from +
           " is not valid JSON: parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {respond(200, ""), "empty answer" + from + ", where JSON was expected"},
      {respond(200, std::string(100000, '[')), "the answer" + from + " is not valid JSON: "},
      {respond(200, "[]"), "the platform's answer is not a JSON object"},
      {respond(200, R"({"output_status":"SUCCESS","output_details":[]})"),
       "the platform's answer has details that are not a JSON object"},
      {respond(200, R"({"output_status":"SUCCESS","output_details":{"result":"x"}})"),
       "the platform's answer has a result that is not a list"},
      {respond(200, R"({"output_status":"SUCCESS","output_details":{"result":[1]}})"),
       "the platform's answer names a framework with something that is not text"},
  };
  // Each bad answer goes to the framework check, then a good one to the dumped-repo check, which
  // must still complete.
  for (const auto& [answer, reason] : cases) {
    ScriptedTransport http;
    http.answers.push_back(answer);
    http.answers.push_back(respond(200, R"({"output_status":"SUCCESS"})"));
    std::istringstream in;
    std::ostringstream out, err;
    Console console(in, out, err, false);
    const Platform api(PlatformApi{http, "https://api.test", "/nonexistent/credentials.json"});
    run_ai_check(ai_checks()[1], kGiven, KeyChoice{}, api, console);
    run_ai_check(ai_checks()[2], kGiven, KeyChoice{}, api, console);
    const std::string printed = out.str();
    EXPECT_THAT(printed, HasSubstr("\nAI framework check skipped: " + reason)) << reason;
    EXPECT_THAT(printed, ::testing::EndsWith("\nAI dumped-repo check complete: no issues found.\n")) << reason;
    // Six newlines: two runs of three lines each.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6) << reason;
  }
}

}  // namespace
}  // namespace kv
