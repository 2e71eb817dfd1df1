// Text from outside (author names and e-mails from git, anything a server
// sends) is printed escaped, so that it cannot steer the terminal, while
// requests and saved files keep it exactly; run in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrovane_cli/cli/identity_sync.h"
#include "kestrovane_cli/identity_map.h"
#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Sets the window title, then clears the screen; and the C1 form of CSI.
const std::string kTitle = "\x1b]0;t\x07";
const std::string kClear = "\x1b[2J";
const std::string kCsi = "\xc2\x9b";

void expect_no_control_characters(const RunResult& result) {
  for (const std::string& text : {result.out, result.err}) {
    EXPECT_THAT(text, Not(HasSubstr("\x1b")));
    EXPECT_THAT(text, Not(HasSubstr("\x07")));
    EXPECT_THAT(text, Not(HasSubstr(kCsi)));
  }
}

TEST(OutsideText, AuthorNamesAndEmailsFromGitAreShownEscapedAndPaddedAsShown) {
  InProcessCli cli;
  cli.git.log = log_entry("c2", "Mal" + kTitle, "m" + kClear + "@x.org", "2024-06-01T10:00:00+00:00", {"3\t0\ta.py"}) +
                log_entry("c1", "Ann" + kCsi, "ann@x.org", "2024-05-01T10:00:00+00:00", {"1\t0\ta.py"});
  const std::string repo = cli.repo().string();
  auto result = cli.run({"analyze", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out,
              StartsWith("Analyzed " + repo + "\n" +
                         "  Mal\\u001b]0;t\\u0007            commits=1     +3/-0 [2024-06-01 .. 2024-06-01]\n"
                         "    unresolved: 'Mal\\u001b]0;t\\u0007' is git's free-text author name, not a verified "
                         "GitHub handle \u2014 only shown here, never trusted for grading.\n"
                         "    Python (3)\n"
                         "  Ann\\u009b                      commits=1     +1/-0 [2024-05-01 .. 2024-05-01]\n"
                         "    unresolved: 'Ann\\u009b' is git's"));
  expect_no_control_characters(result);

  result = cli.run({"identity", "status", repo});
  EXPECT_EQ(result.out,
            "0 author(s) resolved, 2 unresolved.\n"
            "  unresolved: m\\u001b[2J@x.org  (currently shown as 'Mal\\u001b]0;t\\u0007')\n"
            "  unresolved: ann@x.org  (currently shown as 'Ann\\u009b')\n"
            "\n"
            "Run `kestrovane identity map " +
                repo + "` to map these to a verified handle.\n");

  // JSON output: escaped as JSON escapes it, so it reads back as it was.
  for (const char* command : {"analyze", "status"}) {
    result = command == std::string("analyze") ? cli.run({"analyze", "--json", repo})
                                               : cli.run({"identity", "status", "--json", repo});
    EXPECT_EQ(result.status, 0) << command;
    expect_no_control_characters(result);
    EXPECT_THAT(result.out, HasSubstr(R"("Ann\u009b")")) << command;
    EXPECT_THAT(result.out, HasSubstr(R"("m\u001b[2J@x.org")")) << command;
    EXPECT_THAT(Json::parse(result.out).dump(), HasSubstr(Json("Ann" + kCsi).dump())) << command;
  }

  // A header git should never print: the error quotes it, escaped.
  cli.git.log = "@@COMMIT@@c1|" + kClear + "\n";
  result = cli.run({"analyze", repo});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo + ": "));
  EXPECT_THAT(result.err, EndsWith("'@@COMMIT@@c1|\\u001b[2J'\n"));
  expect_no_control_characters(result);
}

TEST(OutsideText, IdentityMapListsHandlesEscapedAndSavesAndSendsThemAsTheyAre) {
  InProcessCli cli;
  const std::string handle = "octo" + kClear;
  const std::string email = "e" + kTitle + "@x.org";
  cli.platform.add_account(
      {.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {handle, "octo-work"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "N" + kCsi, email, "2024-01-03T10:00:00+00:00");
  // The handle is answered as listed.
  const auto result = cli.run({"identity", "map", cli.repo().string()}, "octo\\u001b[2J\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out,
              StartsWith("\nCommit email: e\\u001b]0;t\\u0007@x.org  (currently shown as 'N\\u009b')\n"
                         "Map to which verified handle? (or 'skip') (octo\\u001b[2J, octo-work, skip) [skip]: "));
  expect_no_control_characters(result);
  const Json expected = Json::object({{email, handle}});
  EXPECT_EQ(mapping_json(load_identity_map(cli.paths().identity_map)), expected);
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map, expected);
}

TEST(OutsideText, IdentityPushShowsRefusedEmailsAndReasonPhrasesEscaped) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo"}});
  cli.sign_in("kv_SECRET", "dev-1");
  const std::string email = "b" + kClear + "@x.org";
  write_file(cli.paths().identity_map, R"({"b\u001b[2J@x.org": "someone-else"})");
  auto result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Pushed 0 mapping(s) to your account.\n"
            "1 entry(ies) were rejected (handle not verified for your account): b\\u001b[2J@x.org\n");
  const auto sent = cli.platform.requests_to("POST", "/actions/identity_map");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].body, HasSubstr(R"("b\u001b[2J@x.org")"));

  Reply refusal = Reply::json(403, "{}");
  refusal.reason = "Forbidden" + kTitle;
  cli.platform.script("POST", "/actions/identity_map", refusal);
  result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Could not sync your identity map: HTTP status 403 Forbidden\\u001b]0;t\\u0007 from "
            "https://api.test/actions/identity_map\n");
}

TEST(OutsideText, DeviceFlowCodeAddressAndHandleAreShownEscaped) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_token_SECRET",
                            .dev_id = "dev-7",
                            .github_handle = "octo" + kCsi,
                            .github_token = "gho_emulatedGitHubToken0123456789"});
  cli.platform.set_device_flow({.user_code = "WDJB" + kClear, .verification_uri = "https://github.com/login" + kTitle});
  auto result = cli.run({"auth", "login"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Go to https://github.com/login\\u001b]0;t\\u0007 and enter code: WDJB\\u001b[2J\n"
            "Waiting for approval...\n"
            "Signed in as octo\\u009b.\n");

  cli.platform.script("POST", "/actions/github_auth",
                      Reply::json(200, R"({"output_message": "Suspended\u001b[2J", "output_details": {}})"));
  result = cli.run({"auth", "login"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Sign-in failed: Suspended\\u001b[2J\n");
}

TEST(OutsideText, SubmitShowsSkipReasonsFrameworksAndTheRunIdEscaped) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.platform.script("POST", "/actions/ai_relay",
                      Reply::json(200, R"({"output_status":"FAILURE","output_message":"cap\u001b]0;t\u0007"})"));
  cli.platform.script_relay_result(Json::array({"Fast\x1b[2JAPI", "Flask"}));
  cli.platform.script("POST", "/actions/submit_analysis",
                      Reply::json(200, R"({"output_status":"SUCCESS","output_details":{"id":"run\u009b1"}})"));
  cli.git.log = log_entry("c1", "Mal" + kClear, "m@x.org", "2024-04-03T10:00:00+02:00", {"5\t0\ta.py"});
  write_file(cli.repo() / "graphify-out/graph.json", "{\"nodes\": []}\n");
  write_file(cli.repo() / "README.md", "# Proj\n");
  const auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()}, "y\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, HasSubstr("\nAI README check skipped: cap\\u001b]0;t\\u0007\n"));
  EXPECT_THAT(result.out, HasSubstr("\nAI framework check complete: Fast\\u001b[2JAPI, Flask\n"));
  EXPECT_THAT(result.out, EndsWith("\nSubmitted. Analysis run: run\\u009b1\n"));
  expect_no_control_characters(result);
  const auto sent = cli.platform.requests_to("POST", "/actions/submit_analysis");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body)["per_author_stats"][0]["github_handle"], "Mal" + kClear);
}

}  // namespace
}  // namespace kv::test
