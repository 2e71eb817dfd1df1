// `kestrovane identity map|pull|push` through the executable: one run of each
// against the emulator on its TLS port, and an interrupt at a prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <regex>
#include <thread>
#include <vector>

#include "net/emulated_kestrovane.h"
#include "testing/scenarios.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using IdentityTest = IdentityScenario<EmulatedKestrovaneTest>;

TEST_F(IdentityTest, MapInterruptedAtAPromptSavesAndSendsNothing) {
  const auto repo = build_repo();
  sign_in();
  // Aborting at the first mapping prompt must leave neither a local map file nor any request to
  // the identity_map endpoint.
  const auto result = kestrovane({"identity", "map", repo.string()}, {.interrupt_when_printed = "[skip]: "});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "\nAborted.\n");
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/identity_map").empty());
}

TEST_F(IdentityTest, MapOnOneMachinePullOnAnother) {
  const auto repo = build_repo();
  sign_in();
  // The stdin lines answer map's prompts in order; the file this run saves is kept as the
  // reference for the second machine.
  ASSERT_EQ(kestrovane({"identity", "map", repo.string()}, {.stdin_text = "octo-work\nocto-dev\n\n"}).status, 0);
  const std::string first_machine = read_file_text(map_path());

  // A second HOME holding credentials for the same token stands in for another machine; pull there
  // must write the same map the first machine saved.
  const auto second_home = dir_ / "second-home";
  std::filesystem::create_directories(second_home / ".kestrovane");
  write_file(second_home / ".kestrovane/credentials.json",
             R"({"access_token": ")" + kToken + R"(", "dev_id": "dev-1"})");
  const auto result = kestrovane({"identity", "pull"}, {.env = {{"HOME", second_home.string()}}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file_text(second_home / ".kestrovane/identity_map.json"), first_machine);
}

TEST_F(IdentityTest, PushReportsRejectedEntries) {
  sign_in();
  // Of three entries the emulator rejects one; the account then holds the other two, while the
  // local file keeps all three unchanged.
  write_file(map_path(), R"({"a@x.org": "octo-dev", "b@x.org": "not-mine", "c@x.org": "octo-work"})");
  auto result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "Pushed 2 mapping(s) to your account.\n"
            "1 entry(ies) were rejected (handle not verified for your account): b@x.org\n");
  EXPECT_EQ(emulator_.account(kToken)->identity_map, Json::parse(R"({"a@x.org": "octo-dev", "c@x.org": "octo-work"})"));
  EXPECT_EQ(read_file_text(map_path()), R"({"a@x.org": "octo-dev", "b@x.org": "not-mine", "c@x.org": "octo-work"})");

  // The scripted reply rejects two entries, and the message lists them in the order the reply
  // gives; the pushed count is entries minus rejected, 3 - 2 = 1.
  emulator_.script("POST", "/actions/identity_map",
                   Reply::json(200, envelope("SUCCESS", "ok", {{"rejected", {"c@x.org", "a@x.org"}}}).dump()));
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.out,
            "Pushed 1 mapping(s) to your account.\n"
            "2 entry(ies) were rejected (handle not verified for your account): c@x.org, a@x.org\n");

  write_file(map_path(), R"({"a@x.org": "octo-dev"})");
  result = kestrovane({"identity", "push"});
  // With nothing rejected, only the pushed line is printed.
  EXPECT_EQ(result.out, "Pushed 1 mapping(s) to your account.\n");
}

TEST_F(IdentityTest, RunsAtTheSameTimeLoseNoEntry) {
  // Each run maps the one author of its own repository; all run at once.
  constexpr int kRuns = 12;
  constexpr int kRounds = 3;
  sign_in();
  // Each repository has a single commit by its own author, so each run has one email to map,
  // answered by the one stdin line.
  std::vector<std::filesystem::path> repos;
  for (int i = 0; i < kRuns; ++i) {
    const std::string n = std::to_string(i);
    RepoBuilder repo(dir_ / ("proj" + n));
    repo.commit({"Dev " + n, "dev" + n + "@x.org"}, git_date("2024-01-01T10:00:00", "+0000")).set_file("a.txt", "a\n");
    repos.push_back(repo.build());
  }
  // Each run reports how many emails the map holds after its own save; when saves happen one after
  // another, the sorted counts are exactly 1 to 12.
  const std::regex saved_line("\nSaved .* now maps ([0-9]+) email\\(s\\)\\.\n");
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The map is removed before each round so that the counts start from one again; three rounds
    // repeat the race to make a lost entry more likely to show.
    std::filesystem::remove(map_path());
    std::vector<RunResult> results(kRuns);
    std::vector<std::thread> runs;
    for (int i = 0; i < kRuns; ++i) {
      // Each thread writes only results[i], and i is captured by value so each keeps its own
      // index; results are read only after every join.
      runs.emplace_back([&, i] {
        results[i] = kestrovane({"identity", "map", repos[i].string()}, {.stdin_text = "octo-dev\n"});
      });
    }
    for (auto& run : runs) run.join();

    const Json saved = Json::parse(read_file_text(map_path()));
    // Twelve entries in the saved map mean no run's save overwrote the entry another run had just
    // written.
    EXPECT_EQ(saved.size(), static_cast<std::size_t>(kRuns)) << saved.dump();
    // One save after another: each run counts the entries it saved, 1 to 12.
    std::vector<int> counts;
    for (const auto& result : results) {
      EXPECT_EQ(result.status, 0) << result.err;
      std::smatch count;
      if (std::regex_search(result.out, count, saved_line)) counts.push_back(std::stoi(count[1]));
    }
    std::sort(counts.begin(), counts.end());
    std::vector<int> expected(kRuns);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(counts, expected);
  }
}

}  // namespace
}  // namespace kv::test
