// The root's conventions, run in-process: help, groups named alone, usage errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

using ::testing::StartsWith;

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
  EXPECT_THAT(result.out,
              StartsWith("Usage: kestrovane submit [--help] --project-id ID [--graph-json PATH] REPO_PATH\n"));
  EXPECT_THAT(result.out, ::testing::EndsWith(
                              "\nOptions:\n"
                              "  --project-id ID    The Kestrovane project id this analysis belongs to.\n"
                              "  --graph-json PATH  Path to the graph.json produced by `graphify REPO_PATH`. Defaults "
                              "to REPO_PATH/graphify-out/graph.json.\n"
                              "  --help             Show this message and exit.\n"));
}

}  // namespace
}  // namespace kv::test
