// The device flow against the emulated GitHub, with waits recorded instead of slept.
#include "kestrovane_cli/github_device_flow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/harness.h"
#include "testing/emulator.h"

namespace kv {
namespace {

using std::chrono::seconds;
using test::Emulator;
using test::Reply;

constexpr const char* kClientId = "Iv1.0123456789abcdef";
// The emulator records paths with the /github prefix that its github_url carries in front of
// DEVICE_TOKEN_PATH.
constexpr const char* kTokenPath = "/github/login/oauth/access_token";

class DeviceFlowTest : public ::testing::Test {
 protected:
  // Each wait is stored with the number of requests already made when it began. For the i-th wait
  // of a case that number must be before+i, which proves that every request follows its own wait.
  struct Wait {
    seconds duration;
    std::size_t requests_before;  // how many requests had been made when it began
    friend bool operator==(const Wait&, const Wait&) = default;
  };

  // dir_ is declared first because emulator_ and http_ both take paths inside it, and members are
  // constructed in declaration order.
  test::TempDir dir_;
  Emulator emulator_{{.ca_pem_path = dir_ / "ca.pem"}};
  CurlTransport http_{(dir_ / "ca.pem").string(), ""};
  std::vector<Wait> waits_;
  // Waits are recorded instead of slept, so a long polling case runs at once.
  GitHubDeviceFlow flow_{.http = http_, .github_url = emulator_.github_url(), .sleep = [this](seconds duration) {
                           waits_.push_back({duration, emulator_.requests().size()});
                         }};
};

TEST_F(DeviceFlowTest, StartPostsTheClientIdAndScopeAndReturnsTheAnswerWhole) {
  const Json answer = flow_.start_device_flow(kClientId);

  // The answer comes back unchanged, including fields the flow never reads, such as user_code and
  // expires_in.
  EXPECT_EQ(answer, Json::parse(R"({"device_code": "emulated-device-code", "user_code": "WDJB-MJHT",
      "verification_uri": "https://github.com/login/device", "expires_in": 899, "interval": 1})"));
  const auto sent = emulator_.requests_to("POST", "/github/login/device/code");
  ASSERT_EQ(sent.size(), 1u);
  // The colon in the scope is percent-encoded by the form encoding.
  EXPECT_EQ(sent[0].body, "client_id=Iv1.0123456789abcdef&scope=read%3Auser");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Asking for a device code never waits.
  EXPECT_TRUE(waits_.empty());
}

TEST_F(DeviceFlowTest, StartFailsOnAnErrorStatusOrABodyThatIsNotJson) {
  // The emulator answers this client id with an error status.
  EXPECT_THROW(flow_.start_device_flow("unknown-client"), HttpStatusFailure);
  // A 200 answer whose body is form-encoded rather than JSON fails as a TransportFailure.
  emulator_.script("POST", "/github/login/device/code", Reply{.status = 200, .body = "device_code=x"});
  EXPECT_THROW(flow_.start_device_flow(kClientId), TransportFailure);
}

TEST_F(DeviceFlowTest, PollWaitsBeforeEveryRequestAndEndsOnGitHubsAnswer) {
  const Reply pending = Reply::json(200, R"({"error": "authorization_pending"})");
  const Reply slow_down = Reply::json(200, R"({"error": "slow_down"})");
  const Reply token = Reply::json(200, R"({"access_token": "gho_t", "token_type": "bearer"})");
  struct Case {
    const char* name;
    int interval;
    std::vector<Reply> answers;
    std::vector<int> waits;
    DeviceFlowResult result;
  };
  // Each case lists its scripted answers, the waits in seconds with one per request, and the
  // result. In the huge-interval case, 4294967296 is capped to 86400; the plain slow_down that
  // follows adds 5 and is capped back to 86400.
  const Case cases[] = {
      {"approved after two pending", 5, {pending, pending, token}, {5, 5, 5}, {"gho_t", ""}},
      {"slow_down with interval holds for later waits",
       5,
       {Reply::json(200, R"({"error": "slow_down", "interval": 10})"), pending, pending, token},
       {5, 10, 10, 10},
       {"gho_t", ""}},
      {"slow_down without interval adds five seconds each time",
       5,
       {slow_down, slow_down, slow_down, Reply::json(200, R"({"error": "access_denied"})")},
       {5, 10, 15, 20},
       {"", "access_denied"}},
      {"error with status 400 is read like any answer",
       1,
       {Reply::json(400, R"({"error": "expired_token", "error_description": "gone"})")},
       {1},
       {"", "expired_token"}},
      // An interval that is no positive whole number would poll without pause.
      {"interval zero waits five seconds", 0, {token}, {5}, {"gho_t", ""}},
      {"negative interval waits five seconds", -3, {token}, {5}, {"gho_t", ""}},
      {"slow_down with an unusable interval waits five seconds",
       1,
       {Reply::json(200, R"({"error": "slow_down", "interval": 0})"),
        Reply::json(200, R"({"error": "slow_down", "interval": -1})"),
        Reply::json(200, R"({"error": "slow_down", "interval": "10"})"),
        Reply::json(200, R"({"error": "slow_down", "interval": 2.5})"), token},
       {1, 5, 5, 5, 5},
       {"gho_t", ""}},
      {"huge slow_down intervals are bounded, never wrapped",
       1,
       {Reply::json(200, R"({"error": "slow_down", "interval": 4294967296})"), slow_down,
        Reply::json(200, R"({"error": "slow_down", "interval": 18446744073709551615})"), token},
       {1, 86400, 86400, 86400},
       {"gho_t", ""}},
      {"neither error nor token",
       1,
       {Reply::json(200, R"({"token_type": "bearer"})")},
       {1},
       {"", NO_ACCESS_TOKEN_ERROR}},
      {"empty token", 1, {Reply::json(200, R"({"access_token": ""})")}, {1}, {"", NO_ACCESS_TOKEN_ERROR}},
      {"error wins over a token",
       1,
       {Reply::json(200, R"({"error": "access_denied", "access_token": "gho_t"})")},
       {1},
       {"", "access_denied"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // waits_ and the request count are shared across cases, so each case counts only from its own
    // starting point.
    waits_.clear();
    const std::size_t before = emulator_.requests().size();
    // The replies are queued for the token path in order, one for each poll.
    for (const auto& answer : c.answers) emulator_.script("POST", kTokenPath, answer);

    const DeviceFlowResult result = flow_.poll_for_token(kClientId, "emulated-device-code", seconds(c.interval));

    EXPECT_EQ(result.token, c.result.token);
    EXPECT_EQ(result.error, c.result.error);
    std::vector<Wait> expected;
    for (std::size_t i = 0; i < c.waits.size(); ++i) expected.push_back({seconds(c.waits[i]), before + i});
    EXPECT_EQ(waits_, expected);
    // One request per scripted answer shows that the loop stops on the last answer and never sends
    // an extra poll.
    EXPECT_EQ(emulator_.requests().size(), before + c.answers.size());
  }
}

// 42 stands apart from the default of 5, so the missing-member case shows that the caller's
// fallback was used.
TEST(DeviceFlowInterval, APositiveWholeNumberOrElseFiveSeconds) {
  const std::pair<const char*, int> cases[] = {
      {R"({"interval": 5})", 5},
      {R"({"interval": 7.0})", 7},
      {R"({"interval": 86400})", 86400},
      {R"({"interval": 4294967296})", 86400},
      {R"({"interval": 18446744073709551615})", 86400},
      {R"({"interval": 1e300})", 86400},
      {R"({"interval": 0})", 5},
      {R"({"interval": -5})", 5},
      {R"({"interval": -9223372036854775808})", 5},
      {R"({"interval": 0.5})", 5},
      {R"({"interval": "5"})", 5},
      {R"({"interval": null})", 5},
      {R"({})", 42},  // missing: the caller's choice
  };
  for (const auto& [answer, expected] : cases) {
    EXPECT_EQ(interval_member(Json::parse(answer), seconds(42)), seconds(expected)) << answer;
  }
}

TEST_F(DeviceFlowTest, PendingAnswersNeverEndThePollingByThemselves) {
  // Forty pending answers followed by the token give 41 waits, so the loop has no cap on attempts.
  emulator_.set_device_flow({.pending_polls = 40});
  const DeviceFlowResult result = flow_.poll_for_token(kClientId, "emulated-device-code", seconds(5));
  EXPECT_EQ(result.token, "gho_emulatedGitHubToken0123456789");
  EXPECT_EQ(waits_.size(), 41u);
}

TEST_F(DeviceFlowTest, PollSendsTheDeviceCodeGrant) {
  // A zero interval still yields one five-second wait before the single poll. The space and the
  // ampersand in the device code are percent-encoded, so they cannot split the form fields.
  flow_.poll_for_token(kClientId, "code with spaces&more", seconds(0));
  const auto sent = emulator_.requests_to("POST", kTokenPath);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body,
            "client_id=Iv1.0123456789abcdef&device_code=code%20with%20spaces%26more"
            "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(DeviceFlowTest, ATransportFailureEndsThePollingAtOnce) {
  emulator_.script("POST", kTokenPath, Reply::json(200, R"({"error": "authorization_pending"})"));
  // The 502 status is not what fails here, since polling ignores statuses. Its HTML body is not
  // JSON, and exactly two requests show that nothing is retried after it.
  emulator_.script("POST", kTokenPath, Reply{.status = 502, .body = "<html>Bad Gateway</html>"});
  EXPECT_THROW(flow_.poll_for_token(kClientId, "emulated-device-code", seconds(1)), TransportFailure);
  EXPECT_EQ(emulator_.requests().size(), 2u);

  // With the emulator stopped, the very first poll fails to connect.
  emulator_.stop();
  EXPECT_THROW(flow_.poll_for_token(kClientId, "emulated-device-code", seconds(1)), ConnectionFailure);
}

}  // namespace
}  // namespace kv
