// How the command line is taken apart: words that belong nowhere, options
// given twice or with a value they do not take.
#include <gmock/gmock.h>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class CommandLineTest : public CliTest {};

// Each case must fail with status 2 and nothing on standard output. Standard error holds the usage
// line of the deepest command reached, the help hint, and an error naming the first offending
// word.
TEST_F(CommandLineTest, UsageErrorsNameTheFirstWordThatBelongsNowhere) {
  const std::string repo = dir_.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string command;  // whose usage line is shown
    std::string error;
  };
  // Only the first surplus word is named, as in "x" before "y". Commands are case-sensitive, -h is
  // not a help alias, and an unknown name is reported before --help takes effect.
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
  };
  for (const auto& c : cases) {
    const auto result = kestrovane(c.args);
    // The printed argument list marks which case failed.
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    EXPECT_THAT(result.err, StartsWith("Usage: " + c.command + " [--help]")) << shown;
    EXPECT_THAT(result.err, HasSubstr("\nTry '" + c.command + " --help' for help.\n")) << shown;
    EXPECT_THAT(result.err, EndsWith("\nError: " + c.error + "\n")) << shown;
  }
  // No case may create the settings directory, so usage errors are raised before any settings are
  // written.
  EXPECT_FALSE(std::filesystem::exists(settings_dir()));
}

TEST_F(CommandLineTest, HelpWinsOverASurplusArgumentOfACommand) {
  // A surplus argument alone is a usage error, but a later --help still prints help with status 0.
  const auto result = kestrovane({"analyze", dir_.path().string(), "extra", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, StartsWith("Usage: kestrovane analyze [--help] [--json] [--jobs N] REPO_PATH\n"));
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace kv::test
