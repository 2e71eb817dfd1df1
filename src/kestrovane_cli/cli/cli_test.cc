// The root's conventions, run in-process: help, groups named alone, usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kestrovane_cli/cli/command_tree.h"
#include "kestrovane_cli/version.h"
#include "testing/command_test.h"

namespace kv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class CommandLineTest : public CommandTest {};

TEST_F(CommandLineTest, UsageErrorsNameTheFirstWordThatBelongsNowhere) {
  const std::string repo = dir_.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string command;  // whose usage line is shown
    std::string error;
  };
  const Case cases[] = {
      {{"analyze", repo, "auth"}, "kestrovane analyze", "Got an unexpected extra argument: 'auth'."},
      {{"analyze", repo, "ai", "configure"}, "kestrovane analyze", "Got an unexpected extra argument: 'ai'."},
      {{"identity", "status", repo, "push"}, "kestrovane identity status", "Got an unexpected extra argument: 'push'."},
      {{"analyze", repo, "x", "y"}, "kestrovane analyze", "Got an unexpected extra argument: 'x'."},
      {{"ANALYZE", repo}, "kestrovane", "No such command 'ANALYZE'."},
      {{"analyze", repo, "--byok-key", "k"}, "kestrovane analyze", "No such option: --byok-key."},
      {{"analyze", "-h"}, "kestrovane analyze", "No such option: -h."},
      {{"nosuch", "--help"}, "kestrovane", "No such command 'nosuch'."},
      {{"identity", "nosuch", "--help"}, "kestrovane identity", "No such command 'nosuch'."},
      {{"--bogus", "--help"}, "kestrovane", "No such option: --bogus."},
      {{"ai", "--platform", "configure"}, "kestrovane ai", "No such option: --platform."},
      {{"ai", "configure", "--", "--platform"},
       "kestrovane ai configure",
       "Got an unexpected extra argument: '--platform'."},
      {{"ai", "configure", "--platform=1"}, "kestrovane ai configure", "Option --platform does not take a value."},
      {{"ai", "configure", "--platform=false"}, "kestrovane ai configure", "Option --platform does not take a value."},
      {{"submit", repo}, "kestrovane submit", "Missing option --project-id."},
      {{"analyze", "--jobs", "1000000000", repo},
       "kestrovane analyze",
       "--jobs: '1000000000' is too many jobs: the most is 128 (0: one per core)"},
      {{"identity", "status", "-j", "0129", repo},
       "kestrovane identity status",
       "--jobs: '0129' is too many jobs: the most is 128 (0: one per core)"},
      {{"analyze", "--jobs", "1e3", repo},
       "kestrovane analyze",
       "--jobs: '1e3' is not a whole number of jobs (0: one per core)"},
  };
  for (const auto& c : cases) {
    const auto result = kestrovane(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_THAT(result.err, StartsWith("Usage: " + c.command + " [--help]")) << shown;
    EXPECT_THAT(result.err, HasSubstr("\nTry '" + c.command + " --help' for help.\n")) << shown;
    EXPECT_THAT(result.err, EndsWith("\nError: " + c.error + "\n")) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_dir()));
}

TEST_F(CommandLineTest, HelpWinsOverASurplusArgumentOfACommand) {
  const auto result = kestrovane({"analyze", dir_.path().string(), "extra", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, StartsWith("Usage: kestrovane analyze [--help] [--json] [--jobs N] REPO_PATH\n"));
  EXPECT_EQ(result.err, "");
}

TEST_F(CommandLineTest, HelpAndBareGroups) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"identity", "--help"}, {"submit", "--help"}, {"analyze", "/missing", "--help"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("Usage: kestrovane"));
    EXPECT_EQ(result.err, "");
  }
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"ai"}, {"identity"}, {"auth"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Usage: kestrovane"));
    EXPECT_THAT(result.err, HasSubstr("Commands:"));
  }
  const auto root = kestrovane({"--help"});
  EXPECT_LT(root.out.find("  ai "), root.out.find("  analyze "));
  EXPECT_LT(root.out.find("  analyze "), root.out.find("  auth "));
  EXPECT_LT(root.out.find("  auth "), root.out.find("  identity "));
  EXPECT_LT(root.out.find("  identity "), root.out.find("  submit "));
}

TEST(CommandTree, GroupAloneShowsItsHelpOnStandardError) {
  InProcessCli cli;
  const auto result = cli.run({"identity"});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err, StartsWith("Usage: kestrovane identity [--help] COMMAND [ARGS]...\n\n"
                                     "  Tie the commit e-mail addresses"));
  EXPECT_THAT(result.err, ::testing::EndsWith("\nCommands:\n"
                                              "  map     Map commit e-mails to your verified handles, interactively.\n"
                                              "  pull    Add your account's synced mappings to the local map.\n"
                                              "  push    Send the local map to your account.\n"
                                              "  status  List resolved and unresolved commit authors.\n"));
}

TEST(CommandTree, HelpListsOptionsWithoutCheckingAnything) {
  InProcessCli cli;
  const auto result = cli.run({"submit", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(
      result.out,
      StartsWith("Usage: kestrovane submit [--help] --project-id ID [--graph-json PATH] [--jobs N] REPO_PATH\n"));
  EXPECT_THAT(
      result.out,
      ::testing::EndsWith("\nOptions:\n"
                          "  --project-id ID    The Kestrovane project id this analysis belongs to.\n"
                          "  --graph-json PATH  Path to the graph.json produced by `graphify REPO_PATH`. Defaults "
                          "to REPO_PATH/graphify-out/graph.json.\n"
                          "  -j, --jobs N       Run N git processes at once, each on a share of the commits (0: one "
                          "per core): faster on a long history with idle cores, at N times git's memory. Without "
                          "it, one git log run.\n"
                          "  --help             Show this message and exit.\n"));
}

TEST(CommandTree, VersionPrintsTheNameAndVersionAndChecksNothingElse) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "nope", "--x"}}) {
    InProcessCli cli;
    const auto result = cli.run(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "kestrovane " + std::string(VERSION_TEXT) + "\n");
  }
  // "0.2.0", or "0.2.0 (abc1234)" when built from a checkout.
  const std::string text(VERSION_TEXT);
  EXPECT_THAT(text, StartsWith(std::string(VERSION)));
  EXPECT_THAT(text.substr(VERSION.size()), ::testing::MatchesRegex("( \\([0-9a-f]{7,}\\))?"));
  EXPECT_EQ(InProcessCli().run({"analyze", "--version"}).status, 2) << "only the root has --version";
}

TEST(CommandTree, AReaderThatGoesAwayEndsTheCommandQuietly) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo-dev"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Some One", "one@x.org", "2024-01-03T10:00:00+00:00", {"1\t0\ta.py"});
  cli.stdout_reader_gone = true;
  const std::string repo = cli.repo().string();
  for (const std::vector<std::string>& args : {std::vector<std::string>{"analyze", repo},
                                              {"analyze", "--json", repo},
                                              {"identity", "status", repo},
                                              {"identity", "map", repo},
                                              {"--help"}}) {
    const auto result = cli.run(args, "octo-dev\n");
    EXPECT_EQ(result.status, kExitBrokenPipe) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
  }
  EXPECT_FALSE(std::filesystem::exists(cli.paths().identity_map)) << "the map was saved after the reader left";
}

}  // namespace
}  // namespace kv::test
