// `kestrovane auth login` against the emulated platform and GitHub.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include "kestrovane_cli/version.h"
#include "net/emulated_kestrovane.h"
#include "testing/scenarios.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

using AuthLoginTest = AuthLoginScenario<EmulatedKestrovaneTest>;

TEST_F(AuthLoginTest, SignsInPrintsThreeLinesAndReplacesTheCredentials) {
  // Old credentials are written first so the test can see them replaced, and see that they are not
  // sent on the exchange request.
  write_file(credentials_path(), kOldCredentials);
  // Two pending answers before approval mean three polls in all: 2 pending plus 1 that returns the
  // token, as counted further down.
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
  // The rewritten credentials file must be readable and writable by its owner only; the permission
  // bits are masked with 0777 and compared with 0600.
  struct stat st {};
  ASSERT_EQ(::stat(credentials_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto device = emulator_.requests_to("POST", "/github/login/device/code");
  ASSERT_EQ(device.size(), 1u);
  // The body is form-encoded, so the scope's colon is sent as %3A; the client id macro is pasted
  // in as a string literal.
  EXPECT_EQ(device[0].body, "client_id=" KV_EMULATOR_CLIENT_ID "&scope=read%3Auser");
  EXPECT_EQ(emulator_.requests_to("POST", "/github/login/oauth/access_token").size(), 3u);
  const auto exchange = emulator_.requests_to("POST", "/actions/github_auth");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].body, R"({"action":"device_exchange","github_token":")" + kGitHubToken + "\"}");
  EXPECT_EQ(exchange[0].header("Content-Type"), "application/json");
  EXPECT_EQ(exchange[0].header("Authorization"), std::nullopt) << "the old credentials must not be sent";
  // Every request the emulator saw, on any path, must carry a User-Agent built from VERSION; the
  // path is printed to tell which request lacked it.
  for (const auto& request : emulator_.requests()) {
    EXPECT_EQ(request.header("User-Agent"), "kestrovane/" + std::string(VERSION)) << request.path;
  }
}

TEST_F(AuthLoginTest, WaitsTheIntervalBeforeEveryPoll) {
  // With an interval of 1 and one pending answer there are two polls, and each must come at least
  // a second after the request before it.
  emulator_.set_device_flow({.interval = 1, .pending_polls = 1});

  ASSERT_EQ(kestrovane({"auth", "login"}).status, 0);

  const auto device = emulator_.requests_to("POST", "/github/login/device/code");
  const auto polls = emulator_.requests_to("POST", "/github/login/oauth/access_token");
  ASSERT_EQ(device.size(), 1u);
  ASSERT_EQ(polls.size(), 2u);
  EXPECT_GE(polls[0].arrived - device[0].arrived, std::chrono::seconds(1));
  EXPECT_GE(polls[1].arrived - polls[0].arrived, std::chrono::seconds(1));
}

TEST_F(AuthLoginTest, InterruptWhileWaitingForApprovalLeavesTheCredentials) {
  write_file(credentials_path(), kOldCredentials);
  // A thousand pending answers one second apart keep approval from ever arriving, so the interrupt
  // always lands while the command is still waiting.
  emulator_.set_device_flow({.interval = 1, .pending_polls = 1000});
  const RunResult result = kestrovane({"auth", "login"}, {.interrupt_when_printed = "Waiting for approval...\n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "Go to https://github.com/login/device and enter code: WDJB-MJHT\nWaiting for approval...\n");
  EXPECT_EQ(result.err, "\nAborted.\n");
  // After the abort the old credentials are still there, byte for byte, and the exchange endpoint
  // was never called.
  EXPECT_EQ(read_file_text(credentials_path()), kOldCredentials);
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/github_auth").empty());
}

}  // namespace
}  // namespace kv::test
