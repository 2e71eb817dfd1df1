// One run of each local command through the executable; their behaviour in
// detail is tested in-process beside each command.
#include <gmock/gmock.h>

#include "e2e/cli_fixture.h"

namespace kv::test {
namespace {

using ::testing::StartsWith;

// The fixture adds nothing to CliTest; every helper used below, from the repository builder to the
// settings directory, comes from there.
class SmokeTest : public CliTest {};

TEST_F(SmokeTest, LocalCommandsRunThroughTheExecutable) {
  const auto repo = build_example_repo(dir_ / "proj");
  auto result = kestrovane({"analyze", repo.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  // Only the start of the report is fixed, the path line and the first author's name, so the rest
  // of the report can change without breaking this smoke run.
  EXPECT_THAT(result.out, StartsWith("Analyzed " + repo.string() + "\n  octo-dev "));

  result = kestrovane({"identity", "status", repo.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, StartsWith("1 author(s) resolved, 1 unresolved.\n"));

  result = kestrovane({"ai", "configure", "--platform"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The saved path is built from the fixture's settings_dir(), so the message must name exactly
  // where the configuration was written.
  EXPECT_EQ(result.out, "Saved " + (settings_dir() / "ai_config.json").string() +
                            " \u2014 AI-assisted checks will use kestrovane's platform key.\n");

  // Without a repository path, analyze fails with status 2 and prints its usage on standard error;
  // only the first two usage lines are compared.
  result = kestrovane({"analyze"});
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, StartsWith("Usage: kestrovane analyze [--help] [--json] [--html FILE] [--jobs N]\n"
                                     "                          [--no-cache] REPO_PATH\n"));
}

}  // namespace
}  // namespace kv::test
