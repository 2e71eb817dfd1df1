// The platform operations over real TLS, against the local emulator.
#include "kestrovane_cli/api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "kestrovane_cli/api_client/credentials.h"
#include "testing/emulator.h"
#include "testing/harness.h"

namespace kv {
namespace {

using test::Emulator;
using test::Reply;
using ::testing::AllOf;
using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;

// One platform action together with what it should put on the wire: `authenticated` says whether a
// stored token must go with it, `timeout` the value PlatformApi must set.
struct Operation {
  std::string name;
  std::function<Json(const PlatformApi&)> call;
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  bool authenticated;
  std::chrono::seconds timeout;
};

const std::vector<Operation>& operations() {
  // A piece of 65,536 bytes (1 << 16) shows that large pieces arrive joined, in order, without the
  // caller concatenating them.
  static const std::string graph_piece(1 << 16, 'g');
  static const std::vector<Operation> all = {
      {"device_exchange", [](const PlatformApi& api) { return api.device_exchange("gho_abc"); }, "POST",
       "/actions/github_auth", "", R"({"action":"device_exchange","github_token":"gho_abc"})", false,
       std::chrono::seconds(10)},
      {"get_dev", [](const PlatformApi& api) { return api.get_dev("dev 1+2"); }, "GET", "/actions/dev",
       "dev_id=dev%201%2B2", "", false, std::chrono::seconds(10)},
      {"submit_analysis",
       [](const PlatformApi& api) {
         // The three pieces together form one JSON object, and the expected body is exactly their
         // concatenation.
         return api.submit_analysis(
             PlatformApi::JsonPieces{R"({"project_id":"p1","graphify_output":")", graph_piece, R"("})"});
       },
       "POST", "/actions/submit_analysis", "", R"({"project_id":"p1","graphify_output":")" + graph_piece + R"("})",
       true, std::chrono::seconds(30)},
      {"get_identity_map", [](const PlatformApi& api) { return api.get_identity_map(); }, "GET",
       "/actions/identity_map", "", "", true, std::chrono::seconds(10)},
      {"sync_identity_map", [](const PlatformApi& api) { return api.sync_identity_map(Json::object()); }, "POST",
       "/actions/identity_map", "", R"({"mapping":{}})", true, std::chrono::seconds(10)},
      {"ai_relay",
       [](const PlatformApi& api) {
         // The two bytes \xC3\xA9 are expected on the wire raw rather than escaped, nullptr as
         // null, and the members in the order written.
         return api.ai_relay(
             Json{{"feature", "framework_detection"}, {"inputs", {{"graph", "\xC3\xA9"}}}, {"byok_api_key", nullptr}});
       },
       "POST", "/actions/ai_relay", "",
       "{\"feature\":\"framework_detection\",\"inputs\":{\"graph\":\"\xC3\xA9\"},\"byok_api_key\":null}", true,
       std::chrono::seconds(30)},
  };
  return all;
}

class PlatformApiTest : public ::testing::Test {
 protected:
  // Every operation answered with `reply` instead of the platform's model.
  void script_all(const Reply& reply) {
    // Scripting is per method and path, so each action gets the same reply.
    for (const auto& op : operations()) emulator_.script(op.method, op.path, reply);
  }

  test::TempDir dir_;
  // Members are built in declaration order, so the emulator has written ca.pem before http_ is
  // constructed to trust it.
  Emulator emulator_{{.ca_pem_path = dir_ / "ca.pem"}};
  CurlTransport http_{(dir_ / "ca.pem").string(), ""};
  // The settings directory does not exist until save_credentials creates it, so at first no token
  // is found.
  std::filesystem::path credentials_ = dir_ / "settings" / "credentials.json";
  PlatformApi api_{.http = http_, .api_url = emulator_.api_url(), .credentials_path = credentials_};
};

TEST_F(PlatformApiTest, EachOperationSendsItsRequestAndReturnsTheAnswerUnchanged) {
  // A FAILURE envelope with a status below 400 is an answer, not a failure.
  const std::string answer = R"({"output_status":"FAILURE","output_message":"no","zeta":1,"alpha":[true]})";
  script_all(Reply::json(200, answer));
  for (const auto& op : operations()) {
    SCOPED_TRACE(op.name);
    // The answer lists zeta before alpha; an identical dump shows that the members' order and
    // values come back unchanged.
    EXPECT_EQ(op.call(api_).dump(), answer);
    const auto requests = emulator_.requests();
    ASSERT_FALSE(requests.empty());
    const auto& sent = requests.back();
    EXPECT_EQ(sent.method, op.method);
    EXPECT_EQ(sent.path, op.path);
    EXPECT_EQ(sent.query, op.query);
    EXPECT_EQ(sent.body, op.body);
    EXPECT_EQ(sent.header("Content-Type"),
              op.method == "POST" ? std::optional<std::string>("application/json") : std::nullopt);
  }
  // The emulator decodes the query, so the id arrives exactly as given.
  EXPECT_EQ(emulator_.requests_to("GET", "/actions/dev").at(0).query_param("dev_id"), "dev 1+2");
}

// Time-outs are not visible on the wire; a transport that records the
// request shows them.
TEST_F(PlatformApiTest, EachOperationHasItsTimeout) {
  // Recorder stands in for the network, keeping the last request's timeout and answering 200 with
  // "{}" so every action succeeds.
  struct Recorder : HttpTransport {
    HttpResponse send(const HttpRequest& request) override {
      timeout = request.timeout;
      return {.status = 200, .reason = "OK", .url = request.url, .body = "{}"};
    }
    std::chrono::seconds timeout{0};
  } recorder;
  // The host is never contacted, since Recorder answers every request itself.
  const PlatformApi api{.http = recorder, .api_url = "https://api.example", .credentials_path = credentials_};
  for (const auto& op : operations()) {
    op.call(api);
    EXPECT_EQ(recorder.timeout, op.timeout) << op.name;
  }
}

// A header is expected only when the action is authenticated and a non-empty token is stored;
// "kv_tok 1" shows that a space is sent as it is.
TEST_F(PlatformApiTest, BearerTokenOnlyWhenStoredNonEmptyAndOperationAuthenticated) {
  script_all(Reply::json(200, "{}"));
  struct State {
    const char* name;
    std::optional<std::string> file;
    std::optional<std::string> expected;  // for the authenticated operations
  };
  const State states[] = {
      {"no credentials file", std::nullopt, std::nullopt},
      {"token stored", R"({"access_token": "kv_tok 1", "dev_id": "d"})", "Bearer kv_tok 1"},
      {"empty token", R"({"access_token": "", "dev_id": "d"})", std::nullopt},
      {"null token", R"({"access_token": null})", std::nullopt},
  };
  for (const auto& state : states) {
    // Removing a file that does not exist is not an error, so each state starts from no file.
    std::filesystem::remove(credentials_);
    if (state.file) test::write_file(credentials_, *state.file);
    for (const auto& op : operations()) {
      script_all(Reply::json(200, "{}"));
      op.call(api_);
      // Unauthenticated actions must never carry the token, whatever the file holds.
      const auto expected = op.authenticated ? state.expected : std::nullopt;
      EXPECT_EQ(emulator_.requests().back().header("Authorization"), expected) << state.name << ", " << op.name;
    }
  }
}

TEST_F(PlatformApiTest, TokenIsReadAfreshAtEveryCall) {
  emulator_.add_account({.access_token = "kv_second", .identity_map = {{"a@x", "octo"}}});

  // With no credentials file stored, no token is sent and the emulator rejects the call with a
  // failing status.
  EXPECT_THROW(api_.get_identity_map(), HttpStatusFailure);
  save_credentials(credentials_, "kv_second", "dev-2");
  // The second call reads the token just saved, with no new PlatformApi.
  EXPECT_EQ(api_.get_identity_map()["output_details"]["identity_map"], Json({{"a@x", "octo"}}));
}

TEST_F(PlatformApiTest, StatusesFrom400To599AreStatusFailuresCarryingTheAnswer) {
  struct Case {
    int status;
    std::string content_type;
    std::string body;
    bool fails;
  };
  const std::string envelope = R"({"output_status":"FAILURE","output_message":"Not signed in.","output_details":{}})";
  // 399 is still an answer. 403 with an HTML body and 599 with an empty one fail on their status
  // before any parsing, so neither becomes AnswerNotJson.
  const Case cases[] = {
      {399, "application/json", envelope, false}, {400, "application/json", envelope, true},
      {401, "application/json", envelope, true},  {403, "text/html", "<html><body>Forbidden</body></html>", true},
      {599, "application/json", "", true},
  };
  const std::string url = emulator_.api_url() + "/actions/identity_map";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Reply reply{
        .status = c.status, .headers = {{"Content-Type", c.content_type}, {"X-Request-Id", "r1"}}, .body = c.body};
    // A non-standard reason checks that the reason is taken from the answer itself.
    if (c.status == 599) reply.reason = "Custom Failure";
    emulator_.script("GET", "/actions/identity_map", reply);
    if (!c.fails) {
      EXPECT_EQ(api_.get_identity_map().dump(), envelope);
      continue;
    }
    try {
      api_.get_identity_map();
      ADD_FAILURE() << "no failure";
    } catch (const HttpStatusFailure& e) {
      EXPECT_EQ(e.status(), c.status);
      EXPECT_THAT(e.what(), HasSubstr(std::to_string(c.status) + " " + e.response().reason + " from " + url));
      EXPECT_FALSE(e.response().reason.empty());
      EXPECT_EQ(e.response().body, c.body);
      EXPECT_THAT(e.response().headers, ::testing::Contains(std::pair<std::string, std::string>("X-Request-Id", "r1")));
    }
  }
  emulator_.script("GET", "/actions/identity_map", Reply::json(401, envelope));
  try {
    api_.get_identity_map();
    ADD_FAILURE() << "no failure";
  } catch (const HttpStatusFailure& e) {
    // The full message is "HTTP status <code> <reason> from <url>", and the JSON body stays
    // readable through response().
    EXPECT_STREQ(e.what(), ("HTTP status 401 Unauthorized from " + url).c_str());
    EXPECT_EQ(parse_json_document(e.response().body)["output_message"], "Not signed in.");
  }
}

TEST_F(PlatformApiTest, AnAnswerThatIsNotJsonIsATransportFailureThatDoesNotQuoteIt) {
  // Both an HTML body holding secret-looking text and an empty body must fail without quoting the
  // body or breaking the message over lines.
  for (const std::string& body : {std::string("<html>kv_secret_echo</html>"), std::string()}) {
    emulator_.script("POST", "/actions/github_auth", Reply{.status = 200, .body = body});
    EXPECT_THAT([&] { api_.device_exchange("gho_abc"); },
                ThrowsMessage<TransportFailure>(AllOf(HasSubstr(emulator_.api_url() + "/actions/github_auth"),
                                                      Not(HasSubstr("kv_secret_echo")), Not(HasSubstr("\n")))))
        << body;
  }
}

TEST_F(PlatformApiTest, AnswersTooDeepOrGoingOnAfterANulAreTransportFailures) {
  // 100,000 nested arrays exceed the 512-level limit the error names.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Text after a NUL byte must fail rather than be ignored, so the parse does not stop at the NUL.
  const std::string nul_then_garbage = std::string(R"({"output_status": "SUCCESS"})") + '\0' + "garbage";
  for (const auto& [body, phrase] :
       {std::pair{deep, "nested deeper than 512 levels"}, std::pair{nul_then_garbage, "unexpected NUL byte"}}) {
    script_all(Reply{.status = 200, .body = body});
    for (const auto& op : operations()) {
      EXPECT_THAT([&] { op.call(api_); }, ThrowsMessage<TransportFailure>(HasSubstr(phrase))) << op.name;
    }
  }
}

TEST_F(PlatformApiTest, UnusableCredentialsFailBeforeAnyRequest) {
  // The raw string keeps the backslash-u escape literal; JSON decoding turns it into a NUL, which
  // counts as a control character.
  const std::pair<std::string, const char*> cases[] = {
      {"{not json", "is not valid JSON"},
      {R"({"access_token": "t\r\nX-Injected: 1"})", "the access token holds a control character"},
      {R"({"access_token": "t\u0000"})", "the access token holds a control character"},
  };
  for (const auto& [content, phrase] : cases) {
    test::write_file(credentials_, content);
    EXPECT_THAT([&] { api_.get_identity_map(); },
                ThrowsMessage<FileFormatError>(AllOf(HasSubstr(credentials_.string()), HasSubstr(phrase))))
        << content;
  }
  // None of the three reached the emulator, because the credentials are read before any send.
  EXPECT_TRUE(emulator_.requests().empty());
}

}  // namespace
}  // namespace kv
