// `kestrovane auth login` against the emulated platform and GitHub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "kestrovane_cli/version.h"
#include "net/emulated_kestrovane.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kGitHubToken = "gho_emulatedGitHubToken0123456789";
const std::string kPlatformToken = "kv_platform_token_SECRET_1";
const std::string kOldCredentials = R"({"access_token": "kv_old_token_SECRET_0", "dev_id": "old-dev"})";

class AuthLoginTest : public EmulatedKestrovaneTest {
 protected:
  AuthLoginTest() {
    emulator_.add_account({.access_token = kPlatformToken,
                           .dev_id = "dev 42+x",
                           .github_handle = "octo-dev",
                           .github_token = kGitHubToken});
  }

  // No secret may reach the terminal, whatever happened.
  static void expect_no_secret(const RunResult& result) {
    for (const std::string& secret : {kGitHubToken, kPlatformToken, std::string("kv_old_token_SECRET_0")}) {
      EXPECT_THAT(result.out, Not(HasSubstr(secret)));
      EXPECT_THAT(result.err, Not(HasSubstr(secret)));
    }
  }

  std::string exchange_url() const { return emulator_.api_url() + "/actions/github_auth"; }
};

TEST_F(AuthLoginTest, SignsInPrintsThreeLinesAndReplacesTheCredentials) {
  write_file(credentials_path(), kOldCredentials);
  emulator_.set_device_flow({.pending_polls = 2});

  const RunResult result = kestrovane({"auth", "login"});

  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Go to https://github.com/login/device and enter code: WDJB-MJHT\n"
            "Waiting for approval...\n"
            "Signed in as octo-dev.\n");
  expect_no_secret(result);
  EXPECT_EQ(read_file_text(credentials_path()),
            R"({"access_token": ")" + kPlatformToken + R"(", "dev_id": "dev 42+x"})");
  struct stat st {};
  ASSERT_EQ(::stat(credentials_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto device = emulator_.requests_to("POST", "/github/login/device/code");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].body, "client_id=" KV_EMULATOR_CLIENT_ID "&scope=read%3Auser");
  EXPECT_EQ(emulator_.requests_to("POST", "/github/login/oauth/access_token").size(), 3u);
  const auto exchange = emulator_.requests_to("POST", "/actions/github_auth");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].body, R"({"action":"device_exchange","github_token":")" + kGitHubToken + "\"}");
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/json");
  EXPECT_EQ(exchange[0].header("Authorization"), std::nullopt) << "the old credentials must not be sent";
  for (const auto& request : emulator_.requests()) {
    EXPECT_EQ(request.header("User-Agent"), "kestrovane/" + std::string(VERSION)) << request.path;
  }
}

TEST_F(AuthLoginTest, WaitsTheIntervalBeforeEveryPoll) {
  emulator_.set_device_flow({.interval = 1, .pending_polls = 1});

  ASSERT_EQ(kestrovane({"auth", "login"}).status, 0);

  const auto device = emulator_.requests_to("POST", "/github/login/device/code");
  const auto polls = emulator_.requests_to("POST", "/github/login/oauth/access_token");
  ASSERT_EQ(device.size(), 1u);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_GE(polls[0].arrived - device[0].arrived, std::chrono::seconds(1));
  EXPECT_GE(polls[1].arrived - polls[0].arrived, std::chrono::seconds(1));
}

TEST_F(AuthLoginTest, AnAnswerWithoutDevIdIsSavedWithNull) {
  emulator_.add_account(
      {.access_token = "kv_platform_token_SECRET_2", .github_handle = "nodev", .github_token = "gho_other"});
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
  std::function<std::string(const Emulator&)> error_start;
  bool prompted;  // whether the instruction and waiting lines came first
};

const std::string kTokenPath = "/github/login/oauth/access_token";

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
       Reply approval = Reply::json(200, R"({"access_token": ")" + kGitHubToken + "\"}");
       approval.close_port = true;
       e.script("POST", kTokenPath, approval);
     },
     [](const Emulator& e) { return "Error: Could not reach " + e.api_url() + " to complete sign-in.\n"; }, true},
    {"ExchangeRefusedWith403",
     [](Emulator& e) {
       e.script("POST", "/actions/github_auth",
                Reply::json(403, envelope("FAILURE", "This GitHub account is suspended.").dump()));
     },
     [](const Emulator& e) {
       return "Error: Sign-in rejected: HTTP status 403 Forbidden from " + e.api_url() + "/actions/github_auth\n";
     },
     true},
    {"ExchangeAnswers200WithoutAccessToken",
     [](Emulator& e) {
       e.script("POST", "/actions/github_auth",
                Reply::json(200, envelope("FAILURE", "No kestrovane account for this GitHub user.").dump()));
     },
     [](const Emulator&) { return "Error: Sign-in failed: No kestrovane account for this GitHub user.\n"; }, true},
    {"UnhandledExchangeAnswerThatIsNotJson",
     [](Emulator& e) { e.script("POST", "/actions/github_auth", Reply::json(200, "<html>oops</html>")); },
     [](const Emulator& e) {
       return "Error: the answer from " + e.api_url() + "/actions/github_auth (status 200) is not valid JSON: ";
     },
     true},
    {"UnhandledDeviceCodeFailure",
     [](Emulator& e) { e.script("POST", "/github/login/device/code", Reply::json(503, "{}")); },
     [](const Emulator& e) {
       return "Error: HTTP status 503 Service Unavailable from " + e.github_url() + "/login/device/code\n";
     },
     false},
    {"UnhandledDeviceCodeAnswerWithoutUserCode",
     [](Emulator& e) {
       e.script("POST", "/github/login/device/code",
                Reply::json(200, R"({"device_code": "d", "verification_uri": "https://x", "interval": 0})"));
     },
     [](const Emulator&) { return "Error: GitHub's device-code answer has no text \"user_code\"\n"; }, false},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AuthLoginFailureTest : public AuthLoginTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AuthLoginFailureTest, EndsWithOneErrorLineAndLeavesTheCredentialsUntouched) {
  const FailureCase& c = GetParam();
  write_file(credentials_path(), kOldCredentials);
  c.arrange(emulator_);

  const RunResult result = kestrovane({"auth", "login"});

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err.rfind(c.error_start(emulator_), 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.out, c.prompted ? "Go to https://github.com/login/device and enter code: WDJB-MJHT\n"
                                     "Waiting for approval...\n"
                                   : "");
  expect_no_secret(result);
  EXPECT_EQ(read_file_text(credentials_path()), kOldCredentials);
}

INSTANTIATE_TEST_SUITE_P(Cases, AuthLoginFailureTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(AuthLoginTest, WithoutClientIdFailsBeforeAnyNetworkTraffic) {
  const RunResult result = kestrovane({"auth", "login"}, {}, KESTROVANE_NO_CLIENT_ID_BINARY);

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            "Error: KESTROVANE_GITHUB_CLIENT_ID is not set \u2014 this must be the same GitHub OAuth App client_id "
            "services/api uses for the web login flow.\n");
  EXPECT_TRUE(emulator_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(credentials_path()));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST_F(AuthLoginTest, InterruptWhileWaitingForApprovalLeavesTheCredentials) {
  write_file(credentials_path(), kOldCredentials);
  emulator_.set_device_flow({.interval = 1, .pending_polls = 1000});
  const RunResult result = kestrovane({"auth", "login"}, {.interrupt_when_printed = "Waiting for approval...\n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Go to https://github.com/login/device and enter code: WDJB-MJHT\nWaiting for approval...\n");
  EXPECT_EQ(result.err, "\nAborted.\n");
  EXPECT_EQ(read_file_text(credentials_path()), kOldCredentials);
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/github_auth").empty());
}

}  // namespace
}  // namespace kv::test
