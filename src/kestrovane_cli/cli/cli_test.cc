// The root's conventions, run in-process: help, groups named alone, usage errors.
#include "kestrovane_cli/cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>

#include "kestrovane_cli/cli/command_tree.h"
#include "kestrovane_cli/version.h"
#include "support/home.h"
#include "support/text_wrap.h"
#include "testing/command_test.h"

namespace kv::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// CommandLineTest adds nothing to CommandTest. Its tests use the fixture's dir_ as the repository
// path, settings_dir(), and kestrovane(), which runs one command line and returns its status, out
// and err.
class CommandLineTest : public CommandTest {};

// What fails before the command tree exists (no home directory) ends as a
// command's failure does: one escaped line on standard error, exit status 1,
// even when standard error is closed.
TEST(RunReportingFailures, AFailureBeforeTheCommandTreeIsOneErrorLine) {
  // Input is empty, and each output stream is its own string stream, so the test can compare
  // exactly what reached standard output and standard error.
  std::istringstream in;
  std::ostringstream out, err;
  Console console(in, out, err, false);
  const auto no_home = []() -> int { throw HomeDirectoryError("cannot determine your home directory: HOME is \x1b"); };
  // The thrown HomeDirectoryError is caught and reported like a command's failure: status 1, one
  // "Error: " line, nothing on standard output.
  EXPECT_EQ(run_reporting_failures(console, no_home), kExitFailure);
  EXPECT_EQ(err.str(), "Error: cannot determine your home directory: HOME is \\u001b\n");
  EXPECT_EQ(out.str(), "");

  // With badbit set, writing the error line fails. The status must still be kExitFailure, so a
  // failure to report changes nothing.
  err.setstate(std::ios::badbit);
  EXPECT_EQ(run_reporting_failures(console, no_home), kExitFailure);
  // A step that ends normally passes its own status through, even while standard error stays
  // broken.
  EXPECT_EQ(run_reporting_failures(console, [] { return kExitOk; }), kExitOk);
}

// The first misplaced word decides both the message and whose usage line is shown. In "analyze
// REPO auth", "auth" names a root group, but analyze has already taken its path. So "auth" is a
// surplus argument of analyze, reported with analyze's usage line.
TEST_F(CommandLineTest, UsageErrorsNameTheFirstWordThatBelongsNowhere) {
  const std::string repo = dir_.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string command;  // whose usage line is shown
    std::string error;
  };
  // Some cases turn on a single detail. "ANALYZE" is unknown at the root, so the root's usage line
  // is shown. After "--", "--platform" is a plain extra argument. "--platform=1" and
  // "--platform=false" give a flag a value. "0129" counts as 129, one above the most of 128. "1e3"
  // is refused as not whole, not read as 1000.
  const Case cases[] = {
      {{"analyze", repo, "auth"}, "kestrovane analyze", "Got an unexpected extra argument: 'auth'."},
      {{"analyze", repo, "ai", "configure"}, "kestrovane analyze", "Got an unexpected extra argument: 'ai'."},
      {{"identity", "status", repo, "push"}, "kestrovane identity status", "Got an unexpected extra argument: 'push'."},
      {{"analyze", repo, "x", "y"}, "kestrovane analyze", "Got an unexpected extra argument: 'x'."},
      {{"ANALYZE", repo}, "kestrovane", "No such command 'ANALYZE'. Did you mean 'analyze'?"},
      {{"analyze", repo, "--byok-key", "k"}, "kestrovane analyze", "No such option: --byok-key."},
      {{"analyze", "-h"}, "kestrovane analyze", "No such option: -h. Did you mean --help?"},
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
  // One test body checks every case, so each expectation is labelled with the case's words.
  for (const auto& c : cases) {
    const auto result = kestrovane(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    // Every usage error ends with status 2 and writes nothing to standard output.
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // Standard error holds three parts in order: the usage line of the command in `command`, the
    // "Try ... --help" line, and the Error line last.
    EXPECT_THAT(result.err, StartsWith("Usage: " + c.command + " [--help]")) << shown;
    EXPECT_THAT(result.err, HasSubstr("\nTry '" + c.command + " --help' for help.\n")) << shown;
    EXPECT_THAT(result.err, EndsWith("\nError: " + c.error + "\n")) << shown;
  }
  // None of these command lines may create the settings directory. Usage errors are found before
  // anything is written to disk.
  EXPECT_FALSE(std::filesystem::exists(settings_dir()));
}

// Suggestions are taken only from the names at the level where the word was typed.
TEST_F(CommandLineTest, UnknownNamesSuggestTheNearestOfTheirLevel) {
  const std::string repo = dir_.path().string();
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // "--JSON" and "ANALYZE" get a suggestion, so case differences still find a match. "ident" finds
  // "identity" from its start. "p" gets no guess because pull and push both begin with it, and
  // "--j" gets none because of json and jobs. In "--byok=sk-x" only the part before "=" is
  // compared, but the whole word is quoted.
  const Case cases[] = {
      {{"analyse", repo}, "No such command 'analyse'. Did you mean 'analyze'?"},
      {{"identiy", "status", repo}, "No such command 'identiy'. Did you mean 'identity'?"},
      {{"sumbit", repo}, "No such command 'sumbit'. Did you mean 'submit'?"},
      {{"ident"}, "No such command 'ident'. Did you mean 'identity'?"},
      {{"identity", "stauts", repo}, "No such command 'stauts'. Did you mean 'status'?"},
      {{"identity", "pul"}, "No such command 'pul'. Did you mean 'pull'?"},
      {{"identity", "pus"}, "No such command 'pus'. Did you mean 'push'?"},
      {{"auth", "logn"}, "No such command 'logn'. Did you mean 'login'?"},
      {{"auth", "stat"}, "No such command 'stat'. Did you mean 'status'?"},
      {{"ai", "config"}, "No such command 'config'. Did you mean 'configure'?"},
      {{"analyze", "--josn", repo}, "No such option: --josn. Did you mean --json?"},
      {{"analyze", "--jobz", "2", repo}, "No such option: --jobz. Did you mean --jobs?"},
      {{"analyze", "--JSON", repo}, "No such option: --JSON. Did you mean --json?"},
      {{"ai", "configure", "--platfrom"}, "No such option: --platfrom. Did you mean --platform?"},
      {{"ai", "configure", "--byok=sk-x"}, "No such option: --byok=sk-x. Did you mean --byok-key?"},
      {{"submit", "--project", "p", repo}, "No such option: --project. Did you mean --project-id?"},
      {{"--verison"}, "No such option: --verison. Did you mean --version?"},
      // Nothing close, or more than one name equally begun: no guess.
      {{"a", repo}, "No such command 'a'."},
      {{"xy", repo}, "No such command 'xy'."},
      {{"identity", "p"}, "No such command 'p'."},
      {{"analyze", "--j", repo}, "No such option: --j."},
      {{"analyze", "--frobnicate", repo}, "No such option: --frobnicate."},
      // Options of another level are not offered.
      {{"analyze", "--platform", repo}, "No such option: --platform."},
  };
  // The usage line is not checked here: only the status, the start of standard error and its last
  // line.
  for (const auto& c : cases) {
    const auto result = kestrovane(c.args);
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 2) << shown;
    EXPECT_THAT(result.err, StartsWith("Usage: kestrovane")) << shown;
    EXPECT_THAT(result.err, EndsWith("\nError: " + c.error + "\n")) << shown;
  }
}

// Every group's and command's help at `width` columns.
std::vector<std::pair<std::string, std::string>> all_help(std::size_t width) {
  // Pairs are returned in the order of the list below. HelpFitsTheTerminalWidthAndLosesNoWord
  // matches two runs by index, so the list must stay the same across calls.
  std::vector<std::pair<std::string, std::string>> help;
  for (const std::vector<std::string>& node : std::vector<std::vector<std::string>>{{},
                                                                                    {"ai"},
                                                                                    {"ai", "configure"},
                                                                                    {"analyze"},
                                                                                    {"auth"},
                                                                                    {"auth", "login"},
                                                                                    {"auth", "status"},
                                                                                    {"identity"},
                                                                                    {"identity", "map"},
                                                                                    {"identity", "pull"},
                                                                                    {"identity", "push"},
                                                                                    {"identity", "status"},
                                                                                    {"submit"}}) {
    // Each node gets a fresh InProcessCli with help_columns set to `width`. The help must end with
    // status 0.
    InProcessCli cli;
    cli.help_columns = width;
    std::vector<std::string> args = node;
    args.push_back("--help");
    const auto result = cli.run(args);
    EXPECT_EQ(result.status, 0);
    // The key is the node's words as printed, used to label failures.
    help.emplace_back(::testing::PrintToString(node), result.out);
  }
  return help;
}

// Splitting on whitespace removes wrapping and indentation, so two texts compare equal when their
// words and word order match.
std::vector<std::string> words_of(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Help at 10000 columns serves as the unwrapped reference. At 80 and 50 columns, each node's help
// must hold the same words in the same order.
TEST(CommandTree, HelpFitsTheTerminalWidthAndLosesNoWord) {
  const auto wide = all_help(10000);
  for (const std::size_t width : {80, 50}) {
    const auto narrow = all_help(width);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
      const auto& [node, text] = narrow[i];
      EXPECT_EQ(words_of(text), words_of(wide[i].second)) << node << " at " << width;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        // Lines within the width need no further check.
        if (char_count(line) <= width) continue;
        // Only a word too long for any line may stand out, alone on its line.
        EXPECT_EQ(line.find(' ', line.find_first_not_of(' ')), std::string::npos)
            << node << " at " << width << ": " << line;
      }
    }
  }
}

// At 50 columns, wrapped lines return to the column where their text began. Listing descriptions
// continue under the description column: 12 spaces after "    status  ", 10 after "  map     ".
// The submit usage continues under 25 spaces, the length of "Usage: kestrovane submit ". Option
// descriptions continue under 21 spaces, the length of "  --graph-json PATH  ".
TEST(CommandTree, WrappedHelpKeepsItsColumns) {
  InProcessCli cli;
  cli.help_columns = 50;
  auto result = cli.run({"identity", "--help"});
  EXPECT_THAT(result.out, HasSubstr("\n"
                                    "    status  finds the addresses still without a\n"
                                    "            handle, and asks nothing.\n"
                                    "    map     asks about them, then syncs the result\n"
                                    "            to your account.\n"));
  EXPECT_THAT(result.out, EndsWith("\nCommands:\n"
                                   "  map     Map commit e-mails to your verified\n"
                                   "          handles, interactively.\n"
                                   "  pull    Add your account's synced mappings to\n"
                                   "          the local map.\n"
                                   "  push    Send the local map to your account.\n"
                                   "  status  List resolved and unresolved commit\n"
                                   "          authors.\n"));
  result = cli.run({"submit", "--help"});
  EXPECT_THAT(result.out, StartsWith("Usage: kestrovane submit [--help] --project-id ID\n"
                                     "                         [--graph-json PATH]\n"));
  EXPECT_THAT(result.out, HasSubstr("\n  --graph-json PATH  Path to the graph.json\n"
                                    "                     produced by `graphify\n"
                                    "                     REPO_PATH`. Defaults to\n"));
  // A usage error's usage line is wrapped alike.
  result = cli.run({"submit", "--project-id", "p"});
  EXPECT_THAT(result.err, StartsWith("Usage: kestrovane submit [--help] --project-id ID\n"
                                     "                         [--graph-json PATH]\n"));
}

// --help wins over the surplus "extra": the stray-word check lets a command's extra argument pass
// when help is asked. The result is status 0 and an empty standard error.
TEST_F(CommandLineTest, HelpWinsOverASurplusArgumentOfACommand) {
  const auto result = kestrovane({"analyze", dir_.path().string(), "extra", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, StartsWith("Usage: kestrovane analyze [--help] [--json] [--html FILE] [--jobs N]\n"
                                     "                          [--no-cache] REPO_PATH\n"));
  EXPECT_EQ(result.err, "");
}

TEST_F(CommandLineTest, HelpAndBareGroups) {
  // "/missing" with --help still shows help: path checks do not run when help is asked.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"identity", "--help"}, {"submit", "--help"}, {"analyze", "/missing", "--help"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, StartsWith("Usage: kestrovane"));
    EXPECT_EQ(result.err, "");
  }
  // An empty command line or a bare group is a usage error with status 2. It prints the group's
  // help, including its Commands listing, to standard error.
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"ai"}, {"identity"}, {"auth"}}) {
    const auto result = kestrovane(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, StartsWith("Usage: kestrovane"));
    EXPECT_THAT(result.err, HasSubstr("Commands:"));
  }
  // The root listing is in name order: ai, analyze, auth, identity, submit.
  const auto root = kestrovane({"--help"});
  EXPECT_LT(root.out.find("  ai "), root.out.find("  analyze "));
  EXPECT_LT(root.out.find("  analyze "), root.out.find("  auth "));
  EXPECT_LT(root.out.find("  auth "), root.out.find("  identity "));
  EXPECT_LT(root.out.find("  identity "), root.out.find("  submit "));
}

// A group named alone writes its whole help (usage, description, Commands) to standard error, not
// standard output, and ends with status 2.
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

// submit requires --project-id and REPO_PATH, yet --help with neither succeeds. Options are listed
// in the order they were added, with --help last.
TEST(CommandTree, HelpListsOptionsWithoutCheckingAnything) {
  InProcessCli cli;
  const auto result = cli.run({"submit", "--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out,
              StartsWith("Usage: kestrovane submit [--help] --project-id ID [--graph-json PATH] [--jobs N]\n"
                         "                         [--no-cache] [--dry-run] [--output FILE] REPO_PATH\n"));
  EXPECT_THAT(result.out,
              ::testing::EndsWith("\nOptions:\n"
                                  "  --project-id ID    The Kestrovane project id this analysis belongs to.\n"
                                  "  --graph-json PATH  Path to the graph.json produced by `graphify REPO_PATH`.\n"
                                  "                     Defaults to REPO_PATH/graphify-out/graph.json.\n"
                                  "  -j, --jobs N       Run N git processes at once, each on a share of the commits\n"
                                  "                     (0: one per core): faster on a long history with idle\n"
                                  "                     cores, at N times git's memory. Without it, one git\n"
                                  "                     process.\n"
                                  "  --no-cache         Neither read nor keep git's output in the commit cache:\n"
                                  "                     every commit is shown by git again. The result is the same\n"
                                  "                     either way.\n"
                                  "  --dry-run          Send nothing and run no AI-assisted check: print the\n"
                                  "                     submission that would be sent.\n"
                                  "  --output FILE      With --dry-run: write the submission to FILE instead.\n"
                                  "  --help             Show this message and exit.\n"));
}

// Words after --version, even an unknown option "--x", are not checked.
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
  // After VERSION, the text may hold one more part: a space and a parenthesized run of at least
  // seven lowercase hex digits.
  EXPECT_THAT(text.substr(VERSION.size()), ::testing::MatchesRegex("( \\([0-9a-f]{7,}\\))?"));
  // Only the root has --version, so under analyze it is an unknown option and gives status 2.
  EXPECT_EQ(InProcessCli().run({"analyze", "--version"}).status, 2) << "only the root has --version";
}

// With stdout_reader_gone, writes to standard output fail as if the reader had closed the pipe.
// Every command, and --help, must then return kExitBrokenPipe (128 + 13 = 141) with nothing on
// standard error.
TEST(CommandTree, AReaderThatGoesAwayEndsTheCommandQuietly) {
  InProcessCli cli;
  // The account and the sign-in let the identity commands reach the point where they write to
  // standard output.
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
    // The second argument is the standard input. "identity map" reads its answer from it, and the
    // other commands ignore it.
    const auto result = cli.run(args, "octo-dev\n");
    EXPECT_EQ(result.status, kExitBrokenPipe) << args[0];
    EXPECT_EQ(result.err, "") << args[0];
  }
  // The identity map file must not exist afterwards: "identity map" stops when output fails,
  // before it saves the map.
  EXPECT_FALSE(std::filesystem::exists(cli.paths().identity_map)) << "the map was saved after the reader left";
}

}  // namespace
}  // namespace kv::test
