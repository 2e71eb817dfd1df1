// `kestrovane auth login`, run in-process against the emulated GitHub and platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

const std::string kGitHubToken = "gho_emulatedGitHubToken0123456789";

TEST(AuthLoginCommand, SignsInAfterWaitingTheIntervalAndSavesTheCredentials) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_token_SECRET",
                            .dev_id = "dev-7",
                            .github_handle = "octo-dev",
                            .github_token = kGitHubToken});
  cli.platform.set_device_flow({.interval = 5, .pending_polls = 1});
  const auto result = cli.run({"auth", "login"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "Go to https://github.com/login/device and enter code: WDJB-MJHT\n"
            "Waiting for approval...\n"
            "Signed in as octo-dev.\n");
  EXPECT_THAT(cli.sleeps, ElementsAre(std::chrono::seconds(5), std::chrono::seconds(5)));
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
         approval.close_port = true;
         cli.platform.script("POST", "/github/login/oauth/access_token", approval);
       },
       "Error: Could not reach https://api.test to complete sign-in.\n"},
      {"answer not an object",
       [](InProcessCli& cli) { cli.platform.script("POST", "/actions/github_auth", Reply::json(200, "[]")); },
       "Error: the sign-in answer is an array, not an object\n"},
      {"no token, with a reason",
       [](InProcessCli& cli) {
         cli.platform.script("POST", "/actions/github_auth",
                             Reply::json(200, R"({"output_message": "Account suspended.", "output_details": 3})"));
       },
       "Error: Sign-in failed: Account suspended.\n"},
  };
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
    cli.platform.add_account({.access_token = "kv_token", .github_handle = "octo-dev", .github_token = kGitHubToken});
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
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string not_json =
      "Error: the answer from https://api.test/actions/github_auth (status 200) is not valid JSON: ";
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

}  // namespace
}  // namespace kv::test
