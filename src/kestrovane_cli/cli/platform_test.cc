// Answers below 400 whose envelope says "FAILURE": each command takes the
// path it has for a refused call.
#include "kestrovane_cli/cli/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

// One command whose platform call is scripted with a FAILURE envelope, plus the words it must put
// before the reason.
struct RefusedCall {
  const char* name;
  std::vector<std::string> args;  // "{repo}" stands for the repository
  std::string stdin_text;
  const char* method;
  const char* path;
  std::string prefix;  // the command's words for a refusal, before the reason
  bool warns = false;  // map's final sync only warns
};

void arrange(InProcessCli& cli) {
  cli.platform.add_account({.access_token = "kv_SECRET",
                            .dev_id = "dev-1",
                            .github_handle = "octo",
                            .verified_github_handles = {"octo"},
                            .identity_map = {{"b@x.org", "octo"}}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Some One", "a@x.org", "2024-01-03T10:00:00+00:00");
  write_file(cli.repo() / "graphify-out/graph.json", "{}");
  write_file(cli.repo() / "README.md", "# Proj\n");
}

// Each call is crossed with three envelopes. A message that is missing, or that is not text such
// as 7, gives "no reason given".
TEST(FailureEnvelope, IsARefusalOfThatOperation) {
  const RefusedCall calls[] = {
      {"submit",
       {"submit", "--project-id", "p7", "{repo}"},
       "y\n",
       "POST",
       "/actions/submit_analysis",
       "API rejected the submission: "},
      {"push", {"identity", "push"}, "", "POST", "/actions/identity_map", "Could not sync your identity map: "},
      {"pull", {"identity", "pull"}, "", "GET", "/actions/identity_map", "Could not fetch your synced identity map: "},
      {"map, profile",
       {"identity", "map", "{repo}"},
       "",
       "GET",
       "/actions/dev",
       "Could not fetch your verified handles: "},
      {"map, sync",
       {"identity", "map", "{repo}"},
       "octo\n",
       "POST",
       "/actions/identity_map",
       "(Saved locally, but couldn't sync to your account: ",
       true},
  };
  // The envelope, and the reason it gives.
  const std::pair<Json, std::string> envelopes[] = {
      {envelope("FAILURE", "account suspended"), "account suspended"},
      {Json{{"output_status", "FAILURE"}}, "no reason given"},
      {Json{{"output_status", "FAILURE"}, {"output_message", 7}}, "no reason given"},
  };
  for (const auto& call : calls) {
    for (const auto& [answer, reason] : envelopes) {
      InProcessCli cli;
      arrange(cli);
      // Push gets a local mapping to send.
      if (call.args[0] == "identity" && call.args[1] == "push")
        write_file(cli.paths().identity_map, R"({"a@x.org": "octo"})");
      // Status 200, so only the envelope can turn the answer into a refusal.
      cli.platform.script(call.method, call.path, Reply::json(200, answer.dump()));
      std::vector<std::string> args = call.args;
      for (auto& arg : args) {
        if (arg == "{repo}") arg = cli.repo().string();
      }
      const auto result = cli.run(args, call.stdin_text);
      const std::string context = std::string(call.name) + ", " + answer.dump();
      // Map saves locally before it syncs, so a refused sync still exits 0 and leaves only a note
      // on standard output.
      if (call.warns) {
        EXPECT_EQ(result.status, 0) << context;
        EXPECT_THAT(result.out,
                    ::testing::EndsWith("\n" + call.prefix + reason + ". Run `kestrovane identity push` to retry.)\n"))
            << context;
        EXPECT_EQ(result.err, "") << context;
      } else {
        EXPECT_EQ(result.status, 1) << context;
        EXPECT_EQ(result.err, "Error: " + call.prefix + reason + "\n") << context;
      }
      // No success line of any command may appear.
      EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Submitted"))) << context;
      EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Synced"))) << context;
      EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Pushed"))) << context;
      EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Nothing new"))) << context;
    }
  }
}

// The map is saved before the sync: no connection for the sync is a note
// that gives the failure's own text.
TEST(FailureEnvelope, MapSyncWithoutAConnectionOnlyWarns) {
  InProcessCli cli;
  arrange(cli);
  // The connection fails only while the prompt waits. The profile lookup before the prompt
  // succeeds, and only the sync that follows it fails.
  cli.while_prompt_waits = [&cli] { cli.http.refuse(); };
  const auto result = cli.run({"identity", "map", cli.repo().string()}, "octo\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::EndsWith("\n(Saved locally, but couldn't sync to your account: could not connect "
                                              "to https://api.test/actions/identity_map: Connection refused. Run "
                                              "`kestrovane identity push` to retry.)\n"));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(read_file_text(cli.paths().identity_map), "{\n  \"a@x.org\": \"octo\"\n}");
}

// Only exactly "FAILURE" refuses: other values, or none, keep their meaning.
TEST(FailureEnvelope, OtherStatusesAreNoRefusal) {
  // Lowercase "failure", SUCCESS, null or no status at all leave push's answer a success, so it
  // reports its one mapping pushed.
  for (const Json& answer : {Json{{"output_message", "x"}}, Json{{"output_status", "failure"}},
                             Json{{"output_status", "SUCCESS"}}, Json{{"output_status", nullptr}}}) {
    InProcessCli cli;
    arrange(cli);
    write_file(cli.paths().identity_map, R"({"a@x.org": "octo"})");
    cli.platform.script("POST", "/actions/identity_map", Reply::json(200, answer.dump()));
    const auto result = cli.run({"identity", "push"});
    EXPECT_EQ(result.status, 0) << answer.dump();
    EXPECT_EQ(result.out, "Pushed 1 mapping(s) to your account.\n") << answer.dump();
  }
}

}  // namespace
}  // namespace kv::test
