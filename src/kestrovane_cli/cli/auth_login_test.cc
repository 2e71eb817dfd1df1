// `kestrovane auth login`, run in-process against the emulated GitHub and platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "testing/command_test.h"
#include "testing/scenarios.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using AuthLoginTest = AuthLoginScenario<CommandTest>;

// One pending poll produces two recorded 5-second waits. The file must then hold only the platform
// token and dev id, never the GitHub token.
TEST(AuthLoginCommand, SignsInAfterWaitingTheIntervalAndSavesTheCredentials) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_token_SECRET",
                            .dev_id = "dev-7",
                            .github_handle = "octo-dev",
                            .github_token = AuthLoginTest::kGitHubToken});
  cli.platform.set_device_flow({.interval = 5, .pending_polls = 1});
  const auto result = cli.run({"auth", "login"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Go to https://github.com/login/device and enter code: WDJB-MJHT\n"
            "Waiting for approval...\n"
            "Signed in as octo-dev.\n");
  EXPECT_THAT(cli.sleeps, ElementsAre(std::chrono::seconds(5), std::chrono::seconds(5)));
  // The comparison is byte for byte, so the key order and spacing of save_credentials' output are
  // part of what is checked.
  EXPECT_EQ(read_file_text(cli.paths().credentials), R"({"access_token": "kv_token_SECRET", "dev_id": "dev-7"})");
}

TEST(AuthLoginCommand, PlatformFailuresEndTheCommandInItsWords) {
  struct Case {
    const char* name;
    std::function<void(InProcessCli&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"unknown GitHub token", [](InProcessCli&) {},
       "Error: Sign-in rejected: HTTP status 401 Unauthorized from https://api.test/actions/github_auth\n"},
      {"platform unreachable",
       [](InProcessCli& cli) {
         // GitHub answers; then every connection is refused.
         Reply approval = Reply::json(200, R"({"access_token": "gho_x"})");
         // The emulated GitHub is served under the API host, as the /github path shows, so closing
         // the port after the approval also cuts off the exchange that follows.
         approval.close_port = true;
         cli.platform.script("POST", "/github/login/oauth/access_token", approval);
       },
       "Error: Could not reach https://api.test to complete sign-in.\n"},
      {"answer not an object",
       [](InProcessCli& cli) { cli.platform.script("POST", "/actions/github_auth", Reply::json(200, "[]")); },
       "Error: the sign-in answer is an array, not an object\n"},
      {"no token, with a reason",
       [](InProcessCli& cli) {
         // An output_details of 3 is not an object, so it reads as no details, and the platform's
         // output_message becomes the error.
         cli.platform.script("POST", "/actions/github_auth",
                             Reply::json(200, R"({"output_message": "Account suspended.", "output_details": 3})"));
       },
       "Error: Sign-in failed: Account suspended.\n"},
  };
  // A fresh InProcessCli for each case keeps one case's scripted replies and files out of the
  // next.
  for (const auto& c : cases) {
    InProcessCli cli;
    c.arrange(cli);
    const auto result = cli.run({"auth", "login"});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    EXPECT_FALSE(std::filesystem::exists(cli.paths().credentials)) << c.name;
  }
}

TEST(AuthLoginCommand, AnIntervalThatIsNoPositiveWholeNumberWaitsFiveSeconds) {
  // Each pair holds the text appended to the device-code answer and the single wait expected. The
  // last row expects 2^32 seconds to be capped at 86400.
  const std::pair<std::string, int> cases[] = {
      {R"(, "interval": 7)", 7},
      {"", 5},
      {R"(, "interval": 0)", 5},
      {R"(, "interval": -1)", 5},
      {R"(, "interval": "7")", 5},
      {R"(, "interval": 1.5)", 5},
      {R"(, "interval": 4294967296)", 86400},  // once wrapped round to no wait at all
  };
  for (const auto& [interval, wait] : cases) {
    InProcessCli cli;
    // No device flow is set, and the test expects exactly one wait, so the first poll must be
    // approved.
    cli.platform.add_account(
        {.access_token = "kv_token", .github_handle = "octo-dev", .github_token = AuthLoginTest::kGitHubToken});
    // This reply replaces the emulator's device-code answer with the same code and URI, and only
    // the interval changes.
    cli.platform.script("POST", "/github/login/device/code",
                        Reply::json(200, R"({"device_code": "emulated-device-code", "user_code": "WDJB-MJHT", )"
                                         R"("verification_uri": "https://github.com/login/device")" +
                                             interval + "}"));
    const auto result = cli.run({"auth", "login"});
    EXPECT_EQ(result.status, 0) << interval << result.err;
    EXPECT_THAT(cli.sleeps, ElementsAre(std::chrono::seconds(wait))) << interval;
  }
}

TEST(AuthLoginCommand, HostileAnswersEndWithOneErrorLineAndSaveNothing) {
  // 100000 nested brackets check that the parser stops at a depth of 512 and reports the column
  // where it stopped.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string not_json =
      "Error: the answer from https://api.test/actions/github_auth (status 200) is not valid JSON: ";
  // The first two answers are valid JSON whose values hold a CR-LF or an escape sequence, and
  // saving must refuse them. The NUL case is built with std::string(...) + '\0' because a string
  // literal would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"output_details": {"access_token": "t\r\nX-Injected: 1", "dev_id": "d"}})",
       "Error: refused to save the credentials: the access token holds a control character\n"},
      {R"({"output_details": {"access_token": "t", "dev_id": "d\u001b[2J"}})",
       "Error: refused to save the credentials: the dev id holds a control character\n"},
      {deep, not_json + "line 1, column 513: nested deeper than 512 levels\n"},
      {std::string(R"({"output_details": {"access_token": "t"}})") + '\0' + "garbage",
       not_json + "line 1, column 42: unexpected NUL byte\n"},
  };
  for (const auto& [answer, error] : cases) {
    InProcessCli cli;
    cli.platform.script("POST", "/actions/github_auth", Reply{.status = 200, .body = answer});
    const auto result = cli.run({"auth", "login"});
    EXPECT_EQ(result.status, 1) << error;
    EXPECT_EQ(result.err, error);
    EXPECT_FALSE(std::filesystem::exists(cli.paths().credentials)) << error;
  }
}

// The account has no dev_id, so the saved file must carry an explicit null.
TEST_F(AuthLoginTest, AnAnswerWithoutDevIdIsSavedWithNull) {
  emulator_.add_account(
      {.access_token = "kv_platform_token_SECRET_2", .github_handle = "nodev", .github_token = "gho_other"});
  // Makes the device flow approve with this account's GitHub token, so the exchange finds the
  // account added above.
  emulator_.set_device_flow({.approved_token = "gho_other"});

  const RunResult result = kestrovane({"auth", "login"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Signed in as nodev.\n"));
  EXPECT_EQ(read_file_text(credentials_path()), R"({"access_token": "kv_platform_token_SECRET_2", "dev_id": null})");
}

// A run that fails: what the emulator is told first, and how standard error
// must begin (the whole of it, for the failures the command handles).
struct FailureCase {
  std::string name;
  std::function<void(Emulator&)> arrange;
  // It receives the emulator so that a message could depend on its state; every case below ignores
  // it.
  std::function<std::string(const Emulator&)> error_start;
  bool prompted;  // whether the instruction and waiting lines came first
};

// GitHub's token-polling path on the emulator; scripting it sets what the poll receives.
const std::string kTokenPath = "/github/login/oauth/access_token";

// Cases with prompted set to true fail after the instructions are printed. The last two fail while
// fetching the device code, before any output.
const FailureCase kFailureCases[] = {
    {"UserDeclines",
     [](Emulator& e) { e.script("POST", kTokenPath, Reply::json(200, R"({"error": "access_denied"})")); },
     [](const Emulator&) { return "Error: GitHub Device Flow failed: access_denied\n"; }, true},
    {"DeviceCodeExpiresWithStatus400",
     [](Emulator& e) { e.script("POST", kTokenPath, Reply::json(400, R"({"error": "expired_token"})")); },
     [](const Emulator&) { return "Error: GitHub Device Flow failed: expired_token\n"; }, true},
    {"GitHubSendsNeitherErrorNorToken",
     [](Emulator& e) { e.script("POST", kTokenPath, Reply::json(200, R"({"token_type": "bearer"})")); },
     [](const Emulator&) { return "Error: GitHub Device Flow failed: no access_token in GitHub's response\n"; }, true},
    {"PlatformUnreachableForTheExchange",
     [](Emulator& e) {
       // The token is the fixture's own, so the exchange would be accepted if it could connect;
       // only the closed port causes the failure.
       Reply approval = Reply::json(200, R"({"access_token": ")" + AuthLoginTest::kGitHubToken + "\"}");
       approval.close_port = true;
       e.script("POST", kTokenPath, approval);
     },
     [](const Emulator&) { return "Error: Could not reach " + std::string(kTestApiUrl) + " to complete sign-in.\n"; },
     true},
    {"ExchangeRefusedWith403",
     [](Emulator& e) {
       // A 403 refusal is reported by its status and URL, not by the message in the envelope.
       e.script("POST", "/actions/github_auth",
                Reply::json(403, envelope("FAILURE", "This GitHub account is suspended.").dump()));
     },
     [](const Emulator&) {
       return "Error: Sign-in rejected: HTTP status 403 Forbidden from " + std::string(kTestApiUrl) +
              "/actions/github_auth\n";
     },
     true},
    {"ExchangeAnswers200WithoutAccessToken",
     [](Emulator& e) {
       // Status 200 with a FAILURE envelope passes through to the no-token branch, which shows the
       // envelope's message.
       e.script("POST", "/actions/github_auth",
                Reply::json(200, envelope("FAILURE", "No kestrovane account for this GitHub user.").dump()));
     },
     [](const Emulator&) { return "Error: Sign-in failed: No kestrovane account for this GitHub user.\n"; }, true},
    {"UnhandledExchangeAnswerThatIsNotJson",
     [](Emulator& e) { e.script("POST", "/actions/github_auth", Reply::json(200, "<html>oops</html>")); },
     [](const Emulator&) {
       // Only the start is matched, since the parser's own detail follows it.
       return "Error: the answer from " + std::string(kTestApiUrl) +
              "/actions/github_auth (status 200) is not valid JSON: ";
     },
     true},
    {"UnhandledDeviceCodeFailure",
     [](Emulator& e) { e.script("POST", "/github/login/device/code", Reply::json(503, "{}")); },
     [](const Emulator&) {
       // The device-code URL is built from kTestApiUrl because the emulated GitHub sits under its
       // /github path.
       return "Error: HTTP status 503 Service Unavailable from " + std::string(kTestApiUrl) + "/github" +
              "/login/device/code\n";
     },
     false},
    {"UnhandledDeviceCodeAnswerWithoutUserCode",
     [](Emulator& e) {
       // An interval of 0 alone would only mean the default wait; the missing user_code ends the
       // run before anything is printed.
       e.script("POST", "/github/login/device/code",
                Reply::json(200, R"({"device_code": "d", "verification_uri": "https://x", "interval": 0})"));
     },
     [](const Emulator&) { return "Error: GitHub's device-code answer has no text \"user_code\"\n"; }, false},
};

// Lets gtest name a failing case by its name instead of dumping its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AuthLoginFailureTest : public AuthLoginTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AuthLoginFailureTest, EndsWithOneErrorLineAndLeavesTheCredentialsUntouched) {
  const FailureCase& c = GetParam();
  // Existing credentials must survive every failure unchanged.
  write_file(credentials_path(), kOldCredentials);
  c.arrange(emulator_);

  const RunResult result = kestrovane({"auth", "login"});

  EXPECT_EQ(result.status, 1);
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(result.err.rfind(c.error_start(emulator_), 0), 0u) << result.err;
  // Exactly one newline means the error is a single line, whatever the failure was.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.out, c.prompted ? "Go to https://github.com/login/device and enter code: WDJB-MJHT\n"
                                     "Waiting for approval...\n"
                                   : "");
  expect_no_secret(result);
  EXPECT_EQ(read_file_text(credentials_path()), kOldCredentials);
}

// Each case's name becomes the test's suffix, so these names contain no spaces, unlike the names
// in the in-test tables.
INSTANTIATE_TEST_SUITE_P(Cases, AuthLoginFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(AuthLoginTest, WithoutClientIdFailsBeforeAnyNetworkTraffic) {
  // Emptying the fixture's client id makes the first check in run_auth_login fail.
  cli_.settings.github_client_id = "";
  const RunResult result = kestrovane({"auth", "login"});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: KESTROVANE_GITHUB_CLIENT_ID is not set \u2014 this must be the same GitHub OAuth App client_id "
            "services/api uses for the web login flow.\n");
  // An empty request log shows that the check runs before start_device_flow.
  EXPECT_TRUE(emulator_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(credentials_path()));
}

}  // namespace
}  // namespace kv::test
