// `kestrovane auth status`, run in-process: from the credentials file alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The SECRET marker lets a test search output for leaked token text.
const std::string kToken = "kv_status_token_SECRET";

TEST(AuthStatus, SaysWhatIsStoredNeverTheTokenAndSendsNothing) {
  const std::string not_signed_in = "Error: Not signed in. Run `kestrovane auth login` first.\n";
  struct Case {
    const char* name;
    std::optional<std::string> credentials;  // nothing: no file
    int status;
    std::string out;
    std::string err;
  };
  InProcessCli cli;
  const std::string stored = "Signed in.\nCredentials: " + cli.paths().credentials.string() + "\n";
  // An empty token and a missing token member give the same not-signed-in error. A null dev id
  // still counts as signed in, with a hint to sign in again.
  const Case cases[] = {
      {"signed in", R"({"access_token": ")" + kToken + R"(", "dev_id": "dev-1"})", 0,
       stored + "Dev id: dev-1\nToken: stored (never shown).\n", ""},
      {"token without a dev id", R"({"access_token": ")" + kToken + R"(", "dev_id": null})", 0,
       stored + "Dev id: none; the identity commands need one: run `kestrovane auth login` again.\n"
                "Token: stored (never shown).\n",
       ""},
      {"dev id shown escaped", R"({"access_token": ")" + kToken + R"(", "dev_id": "dev\u001b[2J"})", 0,
       stored + "Dev id: dev\\u001b[2J\nToken: stored (never shown).\n", ""},
      {"no credentials file", std::nullopt, 1, "", not_signed_in},
      {"empty token", R"({"access_token": "", "dev_id": "dev-1"})", 1, "", not_signed_in},
      {"no token member", R"({"dev_id": "dev-1"})", 1, "", not_signed_in},
  };
  for (const auto& c : cases) {
    // One InProcessCli serves every case, so the file is removed and rewritten each time, and the
    // no-file case really has none.
    std::filesystem::remove(cli.paths().credentials);
    if (c.credentials) write_file(cli.paths().credentials, *c.credentials);
    const auto result = cli.run({"auth", "status"});
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, c.err) << c.name;
  }
  // Checked once, after all cases: status must never touch the network.
  EXPECT_TRUE(cli.platform.requests().empty());
}

TEST(AuthStatus, DamagedCredentialsFileIsOneErrorLineWithoutItsContent) {
  // Three kinds of damage: truncated JSON, a non-object, and a non-text token.
  for (const std::string& content : std::vector<std::string>{R"({"access_token": ")" + kToken, "[\"" + kToken + "\"]",
                                                             R"({"access_token": 12345})"}) {
    InProcessCli cli;
    write_file(cli.paths().credentials, content);
    const auto result = cli.run({"auth", "status"});
    EXPECT_EQ(result.status, 1) << content;
    EXPECT_EQ(result.out, "") << content;
    EXPECT_THAT(result.err, ::testing::StartsWith("Error: " + cli.paths().credentials.string())) << content;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    // Two of the contents include kToken, so any echo of them would contain SECRET.
    EXPECT_THAT(result.err, Not(HasSubstr("SECRET"))) << content;
  }
}

}  // namespace
}  // namespace kv::test
