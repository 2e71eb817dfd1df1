// Text from outside (author names and e-mails from git, anything a server
// sends) is printed escaped, so that it cannot steer the terminal, while
// requests and saved files keep it exactly; run in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "kestrovane_cli/cli/submit.h"
#include "kestrovane_cli/identity_map.h"
#include "support/files.h"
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
  // Each log_entry takes a commit id, author name, e-mail, date and numstat lines. "3\t0\ta.py" is
  // 3 lines added and 0 removed in a.py, which shows as "+3/-0" and "Python (3)".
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

  // Unresolved authors are listed by e-mail, which here carries the clear-screen sequence, with
  // the escaped name in parentheses.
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
  // A header with a control after the separator cannot be read. The command exits 1, and the error
  // quotes the header escaped at its end.
  result = cli.run({"analyze", repo});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + repo + ": "));
  EXPECT_THAT(result.err, EndsWith("'@@COMMIT@@c1|\\u001b[2J'\n"));
  expect_no_control_characters(result);
}

// A directory name that would print a fake author line, clear the screen and
// hold a byte that is no UTF-8. Paths through it are shown escaped in every
// line that prints them, usage errors included.
TEST(OutsideText, PathsAreShownEscapedWhereverTheyArePrinted) {
  // A newline followed by text that mimics an author line, then the clear-screen sequence, then
  // 0xff, which is not valid UTF-8. Checks below require that neither the fake line nor the raw
  // byte ever reaches the output.
  const std::string hostile = "h\n  octo commits=99 +9/-0 " + kClear + "\xff";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // {repo} stands for the repository's path
    int status;
    std::vector<std::string> shown;  // {repo} and {home} as shown
    // Does nothing by default; only cases that need extra setup, such as a failing git or an
    // oversized README, supply one.
    std::function<void(InProcessCli&)> arrange = [](InProcessCli&) {};
  };
  // Exit 0 for success, 2 for usage errors about a path argument, and 1 for failures found while
  // the command runs.
  const Case cases[] = {
      {"analyze", {"analyze", "{repo}"}, 0, {"Analyzed {repo}\n", "Run `kestrovane identity map {repo}` to map them"}},
      {"analyze --json", {"analyze", "--json", "{repo}"}, 0, {}},
      {"identity status", {"identity", "status", "{repo}"}, 0, {"Run `kestrovane identity map {repo}` to map these"}},
      {"identity status --json", {"identity", "status", "--json", "{repo}"}, 0, {}},
      {"identity map", {"identity", "map", "{repo}"}, 0, {"Saved {home}/.kestrovane/identity_map.json \u2014 now"}},
      {"identity pull", {"identity", "pull"}, 0, {"mapping(s). {home}/.kestrovane/identity_map.json now maps"}},
      {"ai configure --byok-key",
       {"ai", "configure", "--byok-key", "sk-x"},
       0,
       {"Saved {home}/.kestrovane/ai_config.json \u2014 AI-assisted checks will use your own"}},
      {"ai configure --platform",
       {"ai", "configure", "--platform"},
       0,
       {"Saved {home}/.kestrovane/ai_config.json \u2014 AI-assisted checks will use kestrovane's"}},
      {"REPO_PATH missing", {"analyze", "{repo}/missing"}, 2, {"Error: REPO_PATH: path '{repo}/missing' does not"}},
      {"REPO_PATH a file", {"analyze", "{repo}/g.json"}, 2, {"Error: REPO_PATH: path '{repo}/g.json' is a file."}},
      {"--graph-json missing",
       {"submit", "--project-id", "p", "--graph-json", "{repo}/no.json", "{repo}"},
       2,
       {"Error: --graph-json: path '{repo}/no.json' does not exist."}},
      {"--graph-json a directory",
       {"submit", "--project-id", "p", "--graph-json", "{repo}", "{repo}"},
       2,
       {"Error: --graph-json: path '{repo}' is a directory."}},
      {"analysis fails",
       {"analyze", "{repo}"},
       1,
       {"Error: Could not analyze {repo}: "},
       [](InProcessCli& cli) { cli.git.exit_status = 128; }},
      {"no graph.json",
       {"submit", "--project-id", "p", "{repo}"},
       1,
       {"Error: No graph.json found at {repo}/graphify-out/graph.json. Run `graphify {repo}` first"}},
      {"no README.md",
       {"submit", "--project-id", "p", "--graph-json", "{repo}/g.json", "{repo}"},
       1,
       {"Error: No README.md found at {repo}/README.md."}},
      {"README.md too large",
       {"submit", "--project-id", "p", "--graph-json", "{repo}/g.json", "{repo}"},
       1,
       {"Error: README.md at {repo}/README.md is too large to submit"},
       [](InProcessCli& cli) {
         // An empty README is extended with truncate to kMostReadmeBytes + 1, one byte over the
         // limit, without writing that many bytes.
         write_file(cli.home() / "proj/README.md", "");
         ASSERT_EQ(::truncate((cli.home() / "proj/README.md").c_str(), kMostReadmeBytes + 1), 0);
       }},
  };
  for (const auto& c : cases) {
    // Each case builds a new CLI, so no files or sign-in carry over between cases.
    InProcessCli cli(hostile);
    // A verified handle "octo" and one synced mapping give identity map and identity pull
    // something to fetch.
    cli.platform.add_account({.access_token = "kv_SECRET",
                              .dev_id = "dev-1",
                              .verified_github_handles = {"octo"},
                              .identity_map = {{"r@x.org", "octo"}}});
    cli.sign_in("kv_SECRET", "dev-1");
    cli.git.log = log_entry("c1", "Ann", "ann@x.org", "2024-05-01T10:00:00+00:00", {"1\t0\ta.py"});
    std::filesystem::create_directories(cli.home() / "proj");
    const auto repo = resolve_path(cli.home() / "proj");
    write_file(repo / "g.json", "{}");
    c.arrange(cli);
    // Replaces each {repo} and {home} token with the raw path (for arguments) or its shown_text
    // form (for expected output). Each search resumes after the inserted value, so a path that
    // itself contains token text is not rescanned. For example, "{repo}/g.json" with repo
    // "/h/proj" becomes "/h/proj/g.json".
    const auto fill = [&](std::string text, bool shown) {
      for (const auto& [token, path] :
           {std::pair<std::string, std::filesystem::path>{"{repo}", repo}, {"{home}", resolve_path(cli.home())}}) {
        const std::string value = shown ? shown_text(path.string()) : path.string();
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
          text.replace(at, token.size(), value);
      }
      return text;
    };
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(fill(arg, false));
    // "octo\n" is the answer to identity map's prompt for a handle.
    const auto result = cli.run(args, "octo\n");
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.err;
    for (const auto& line : c.shown) EXPECT_THAT(result.out + result.err, HasSubstr(fill(line, true))) << c.name;
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("\n  octo commits=99"))) << c.name;
    EXPECT_THAT(result.out + result.err, Not(HasSubstr("\xff"))) << c.name;
    expect_no_control_characters(result);
  }
}

// The handle carries the clear-screen sequence and the e-mail carries the title sequence. Both
// must appear escaped in the prompt yet be stored raw.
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
  // The local file and the account's synced map both hold the raw e-mail and handle.
  const Json expected = Json::object({{email, handle}});
  EXPECT_EQ(mapping_json(load_identity_map(cli.paths().identity_map)), expected);
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map, expected);
}

// The only verified handle is "octo", so the mapping to "someone-else" is rejected: 0 pushed and 1
// refused.
TEST(OutsideText, IdentityPushShowsRefusedEmailsAndReasonPhrasesEscaped) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo"}});
  cli.sign_in("kv_SECRET", "dev-1");
  const std::string email = "b" + kClear + "@x.org";
  // The file's JSON escape loads as the raw e-mail, which the request body then carries in
  // JSON-escaped form.
  write_file(cli.paths().identity_map, R"({"b\u001b[2J@x.org": "someone-else"})");
  auto result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out,
            "Pushed 0 mapping(s) to your account.\n"
            "1 entry(ies) were rejected (handle not verified for your account): b\\u001b[2J@x.org\n");
  const auto sent = cli.platform.requests_to("POST", "/actions/identity_map");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0].body, HasSubstr(R"("b\u001b[2J@x.org")"));

  // A 403 whose reason phrase carries the title sequence must appear escaped in the error.
  Reply refusal = Reply::json(403, "{}");
  refusal.reason = "Forbidden" + kTitle;
  cli.platform.script("POST", "/actions/identity_map", refusal);
  result = cli.run({"identity", "push"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Could not sync your identity map: HTTP status 403 Forbidden\\u001b]0;t\\u0007 from "
            "https://api.test/actions/identity_map\n");
}

// The user code, verification address and signed-in handle all come from the server, and each
// carries a different control sequence.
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

  // A second login is answered with a control-laden output_message, which the sign-in error quotes
  // escaped.
  cli.platform.script("POST", "/actions/github_auth",
                      Reply::json(200, R"({"output_message": "Suspended\u001b[2J", "output_details": {}})"));
  result = cli.run({"auth", "login"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Sign-in failed: Suspended\\u001b[2J\n");
}

// The README check's FAILURE message, the framework names from the relay and the run id all come
// from the server and are shown escaped.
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
  // The unresolved author name is sent raw as the per-author handle, with the clear-screen bytes
  // intact.
  EXPECT_EQ(Json::parse(sent[0].body)["per_author_stats"][0]["github_handle"], "Mal" + kClear);
}

}  // namespace
}  // namespace kv::test
