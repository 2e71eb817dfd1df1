// `kestrovane submit` through the executable against the emulator on its TLS
// port: the whole exchange once, as the platform receives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/emulated_kestrovane.h"
#include "testing/scenarios.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using SubmitTest = SubmitScenario<EmulatedKestrovaneTest>;

TEST_F(SubmitTest, RunsTheChecksAsksAndSubmits) {
  const auto repo = repo_with_history();
  // Relay results are queued in the order the checks run: README, framework, then dumped-repo,
  // which here reports nothing.
  emulator_.script_relay_result(Json::array({"flag one", "flag two"}));
  emulator_.script_relay_result(Json::array({"FastAPI", "SQLAlchemy"}));
  emulator_.script_relay_result(Json::array());
  const auto result = submit(repo);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto printed = lines_of(result.out);
  // Thirteen lines: three per AI check for three checks, two lines on what is and is not sent, the
  // confirmation prompt with the echoed answer, and the result line.
  ASSERT_EQ(printed.size(), 13u) << result.out;
  EXPECT_THAT(printed[0], StartsWith("AI README check: sending README.md's text"));
  EXPECT_THAT(printed[1], StartsWith("Using kestrovane's platform OpenAI key"));
  EXPECT_EQ(printed[2], "AI README check complete: 2 flag(s) found.");
  EXPECT_THAT(printed[3], StartsWith("AI framework check: sending"));
  EXPECT_EQ(printed[5], "AI framework check complete: FastAPI, SQLAlchemy");
  EXPECT_THAT(printed[6], StartsWith("AI dumped-repo check: sending"));
  EXPECT_EQ(printed[8], "AI dumped-repo check complete: no issues found.");
  EXPECT_THAT(printed[9], StartsWith("sending: 2 author(s), 11 lines of aggregated stats"));
  EXPECT_EQ(printed[10], "NOT sending: file contents, commit messages, or diffs.");
  EXPECT_EQ(printed[11], "Submit this aggregated report? [Y/n]: y");
  EXPECT_EQ(printed[12], "Submitted. Analysis run: run-1");

  const auto relays = emulator_.requests_to("POST", "/actions/ai_relay");
  ASSERT_EQ(relays.size(), 3u);
  // The scenario's graph_ is parsed so it can be compared as JSON with what each request carried.
  const Json graph = Json::parse(graph_);
  const Json readme = "# Proj\n\nDoes things.\n";
  const Json first = Json::parse(relays[0].body);
  // Comparing dump() strings checks key order as well as values; the own-key field must be present
  // and null when the platform key is used.
  EXPECT_EQ(first.dump(), Json({{"feature", "readme_consistency"},
                                {"inputs", {{"readme_text", readme}, {"graphify_output", graph}}},
                                {"byok_api_key", nullptr}})
                              .dump());
  EXPECT_EQ(
      Json::parse(relays[1].body).dump(),
      Json({{"feature", "framework_detection"}, {"inputs", {{"graphify_output", graph}}}, {"byok_api_key", nullptr}})
          .dump());
  const Json third = Json::parse(relays[2].body);
  // The timing summary holds only counts and timestamps per author, with each commit's own offset
  // kept, +02:00 and -05:00 here; it is compared as text.
  EXPECT_EQ(third["inputs"]["commit_timing_summary"].dump(),
            R"({"authors":[{"commit_count":3,"first_commit_at":"2024-04-03T10:00:00+02:00",)"
            R"("last_commit_at":"2024-04-05T10:00:00+00:00"},{"commit_count":1,)"
            R"("first_commit_at":"2024-04-02T23:30:00-05:00","last_commit_at":"2024-04-02T23:30:00-05:00"}]})");
  for (const auto& relay : relays) {
    EXPECT_EQ(relay.header("Authorization"), "Bearer " + kToken);
    EXPECT_EQ(relay.header("Content-Type"), "application/json");
  }

  const auto submissions = emulator_.submissions();
  ASSERT_EQ(submissions.size(), 1u);
  const Json& payload = submissions[0].payload;
  // Keys are gathered in the order items() yields them, so the test fixes both which top-level
  // fields are sent and their order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"project_id", "per_author_stats", "graphify_output", "readme_text"}));
  EXPECT_EQ(payload["project_id"], "proj 7");
  EXPECT_EQ(payload["graphify_output"], graph);
  EXPECT_EQ(payload["readme_text"], readme);
  ASSERT_EQ(payload["per_author_stats"].size(), 2u);
  EXPECT_EQ(payload["per_author_stats"][0]["github_handle"], "octo");
  EXPECT_EQ(payload["per_author_stats"][0]["confidence_tier"], "cli_reported");
  EXPECT_EQ(payload["per_author_stats"][0]["sample_commits"].size(), 1u);
  EXPECT_TRUE(submissions[0].timing_projection_matches);
  expect_no_secret(result);
}

// Ctrl-C while a relay call waits for its answer, or in the middle of the
// upload: the abort notice, status 1, the transfer ends with the process, and
// nothing is printed after the lines already there.
TEST_F(SubmitTest, InterruptDuringARelayCallOrTheUploadAborts) {
  // A graph far larger than the socket buffers, so that a stalled upload
  // really waits in the middle.
  graph_ = "[\"" + std::string(std::size_t{16} << 20, 'g') + "\"]";
  const auto repo = repo_with_history();
  Reply slow = Reply::json(200, envelope("SUCCESS", "", {{"result", Json::array()}}).dump());
  // A 25-second delay holds the first relay call open long enough for the interrupt to arrive
  // before any answer.
  slow.delay = std::chrono::seconds(25);
  emulator_.script("POST", "/actions/ai_relay", slow);
  // The interrupt waits for the emulator to have received a relay request, so it comes while that
  // call is still waiting out its delay.
  const auto during_relay = kestrovane({"submit", repo.string(), "--project-id", "p"},
                                       {.stdin_text = "y\n", .interrupt_when = [&] {
                                          return !emulator_.requests_to("POST", "/actions/ai_relay").empty();
                                        }});
  EXPECT_EQ(during_relay.status, 1);
  EXPECT_EQ(during_relay.err, "\nAborted.\n");
  EXPECT_EQ(lines_of(during_relay.out).size(), 2u) << during_relay.out;  // the first check's disclosure
  // Only the first relay request ever reached the emulator; nothing was sent after the interrupt.
  EXPECT_EQ(emulator_.requests().size(), 1u);

  // The 16 << 20 = 16,777,216-character graph goes into the upload, so a stalled upload cannot
  // finish from socket buffers alone.
  emulator_.stall_uploads_to("/actions/submit_analysis");
  const auto during_upload =
      kestrovane({"submit", repo.string(), "--project-id", "p"},
                 {.stdin_text = "y\n", .interrupt_when = [&] { return emulator_.stalled_uploads() > 0; }});
  // The output must end at the confirmation prompt with its answer, with exactly one upload held
  // and no submission recorded.
  EXPECT_EQ(during_upload.status, 1);
  EXPECT_EQ(during_upload.err, "\nAborted.\n");
  EXPECT_THAT(during_upload.out, ::testing::EndsWith("Submit this aggregated report? [Y/n]: y\n"));
  EXPECT_EQ(emulator_.stalled_uploads(), 1);
  EXPECT_TRUE(emulator_.submissions().empty());
}

}  // namespace
}  // namespace kv::test
