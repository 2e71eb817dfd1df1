#include "kestrovane_cli/git_analysis/dealing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv {
namespace {

using ::testing::Eq;
using ::testing::ThrowsMessage;

// A share's parser reads its commits where the dealing put them in the whole
// list, and only those git was given, in their order.
TEST(DealtShare, ChecksThatGitListsExactlyTheCommitsItWasGiven) {
  const auto shown = [](std::initializer_list<const char*> shas) {
    std::string log;
    for (const char* sha : shas) {
      log += "@@COMMIT@@" + std::string(sha) + "|Ann|ann@x.org|2024-03-05T10:00:00+00:00\n1\t0\ta.c\n";
    }
    return log;
  };
  const struct {
    std::string log;
    std::string expected;  // the failure, or "" for none
  } cases[] = {
      {shown({"c1", "c3"}), ""},
      {shown({"c3", "c1"}), "git listed commit 'c3' where 'c1' was expected"},
      {shown({"c1", "c3", "c5"}), "git listed commit 'c5' where no commit was expected"},
      {shown({"c1"}), "git listed 1 of the 2 commits it was given"},
      {"", "git listed 0 of the 2 commits it was given"},
  };
  // Share 1 of two, one commit a turn: the second and third of four.
  const Dealing dealing{.shares = 2, .run = 1};
  for (const auto& c : cases) {
    const auto run = [&] {
      DealtShare share("c1\nc3\n", dealing, 1);
      GitLogParser parser(nullptr, &share);
      parser.feed(c.log);
      parser.end_of_output();
      share.check_all_listed();
      Random random(7);
      return parser.finish(random);
    };
    if (c.expected.empty()) {
      EXPECT_EQ(run().at(0).commit_count, 2u);
    } else {
      EXPECT_THAT(run, ThrowsMessage<AnalysisError>(Eq(c.expected))) << c.log;
    }
  }
  DealtShare share("c1\nc3\n", dealing, 1);
  EXPECT_EQ(share.position_of(0, "c1"), 1u);
  EXPECT_EQ(share.position_of(1, "c3"), 2u);
}

}  // namespace
}  // namespace kv
