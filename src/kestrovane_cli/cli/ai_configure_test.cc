// `kestrovane ai configure`, run in-process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

TEST(AiConfigureCommand, SavesShowsAndResetsTheMode) {
  InProcessCli cli;
  const std::string config = cli.paths().ai_config.string();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } steps[] = {
      {{"ai", "configure"}, 0, "Current mode: platform\n", ""},
      {{"ai", "configure", "--byok-key", "sk-1"},
       0,
       "Saved " + config + " \u2014 AI-assisted checks will use your own OpenAI key.\n",
       ""},
      {{"ai", "configure"}, 0, "Current mode: byok\n", ""},
      {{"ai", "configure", "--byok-key", "k", "--platform"},
       1,
       "",
       "Error: Pass either --byok-key or --platform, not both.\n"},
      {{"ai", "configure", "--byok-key=", "--platform"},
       0,
       "Saved " + config + " \u2014 AI-assisted checks will use kestrovane's platform key.\n",
       ""},
  };
  for (const auto& step : steps) {
    const auto result = cli.run(step.args);
    const std::string shown = ::testing::PrintToString(step.args);
    EXPECT_EQ(result.status, step.status) << shown;
    EXPECT_EQ(result.out, step.out) << shown;
    EXPECT_EQ(result.err, step.err) << shown;
  }
  EXPECT_EQ(read_file_text(cli.paths().ai_config), "{\n  \"mode\": \"platform\",\n  \"byok_api_key\": null\n}");
}

}  // namespace
}  // namespace kv::test
