// `kestrovane identity map`, run in-process against the emulated platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/in_process.h"

namespace kv::test {
namespace {

// Only the stranger's address is asked about: the other commit's handle, octo-work, is already
// verified. The first answer, "nobody", is not a choice, so the prompt repeats.
TEST(IdentityMapCommand, AsksAboutUnmappedAddressesSavesAndSyncs) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET",
                            .dev_id = "dev-1",
                            .github_handle = "octo-dev",
                            .verified_github_handles = {"octo-dev", "octo-work"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c2", "Some One", "7+stranger@users.noreply.github.com", "2024-01-03T10:00:00+00:00") +
                log_entry("c1", "Octo W", "9+octo-work@users.noreply.github.com", "2024-01-04T10:00:00+00:00");
  // Each line of the given input answers the next prompt, in order.
  const auto result = cli.run({"identity", "map", cli.repo().string()}, "nobody\nocto-work\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string prompt = "Map to which verified handle? (or 'skip') (octo-dev, octo-work, skip) [skip]: ";
  // For a noreply address, the shown handle is the part between '+' and '@', as the expected text
  // has 'stranger'.
  EXPECT_EQ(result.out, "\nCommit email: 7+stranger@users.noreply.github.com  (currently shown as 'stranger')\n" +
                            prompt + "nobody\n'nobody' is not one of the choices: octo-dev, octo-work, skip.\n" +
                            prompt + "octo-work\n\nSaved " + cli.paths().identity_map.string() +
                            " \u2014 now maps 1 email(s).\n"
                            "Synced to your account \u2014 pick it up on another machine with `kestrovane identity "
                            "pull`.\n");
  // The account receives only the one new mapping.
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map,
            Json::parse(R"({"7+stranger@users.noreply.github.com": "octo-work"})"));
}

TEST(IdentityMapCommand, EmailAsksOnlyAboutTheAddressesNamedComparedCaseSensitively) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo-dev"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c4", "Mine", "me@home.org", "2024-01-04T10:00:00+00:00") +
                log_entry("c3", "Mine Too", "Me@Work.org", "2024-01-03T10:00:00+00:00") +
                log_entry("c2", "Other", "other@x.org", "2024-01-02T10:00:00+00:00") +
                log_entry("c1", "Same, Other Case", "me@work.org", "2024-01-01T10:00:00+00:00");
  const std::string repo = cli.repo().string();
  // Both "--email ADDRESS" and "--email=ADDRESS" are accepted, and each adds one address.
  auto result =
      cli.run({"identity", "map", "--email", "Me@Work.org", "--email=me@home.org", repo}, "octo-dev\nocto-dev\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string prompt = "Map to which verified handle? (or 'skip') (octo-dev, skip) [skip]: octo-dev\n";
  EXPECT_THAT(result.out, ::testing::StartsWith("\nCommit email: me@home.org  (currently shown as 'Mine')\n" + prompt +
                                                "\nCommit email: Me@Work.org  (currently shown as 'Mine Too')\n" +
                                                prompt + "\nSaved "));
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map,
            Json::parse(R"({"me@home.org": "octo-dev", "Me@Work.org": "octo-dev"})"));

  // An address in no commit asks nothing.
  result = cli.run({"identity", "map", "--email", "nobody@x.org", repo});
  EXPECT_EQ(result.status, 0);
  // An address that is in no commit leaves no author to ask about, so the command ends early and
  // saves and sends nothing.
  EXPECT_EQ(result.out, "\nNothing new to map.\n");
}

// The prompts may wait for an hour; what reached the file meanwhile is kept.
TEST(IdentityMapCommand, KeepsWhatTheFileGainedWhileThePromptsWaited) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo-dev"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c2", "A", "a@x.org", "2024-01-03T10:00:00+00:00") +
                log_entry("c1", "B", "b@x.org", "2024-01-04T10:00:00+00:00");
  cli.while_prompt_waits = [&] {
    write_file(cli.paths().identity_map, R"({"a@x.org": "pulled-a", "z@x.org": "pulled-z"})");
  };
  auto result = cli.run({"identity", "map", cli.repo().string()}, "octo-dev\nocto-dev\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr("\nSaved " + cli.paths().identity_map.string() +
                                               " \u2014 now maps 3 email(s).\nSynced to your account"));
  const std::string merged = R"({"a@x.org": "pulled-a", "b@x.org": "octo-dev", "z@x.org": "pulled-z"})";
  EXPECT_EQ(Json::parse(read_file_text(cli.paths().identity_map)), Json::parse(merged));
  // Exactly one sync is sent, and it carries the merged map.
  const auto syncs = cli.platform.requests_to("POST", "/actions/identity_map");
  ASSERT_EQ(syncs.size(), 1u);
  // The file's entries, then this run's.
  EXPECT_EQ(Json::parse(syncs[0].body)["mapping"].dump(),
            R"({"a@x.org":"pulled-a","z@x.org":"pulled-z","b@x.org":"octo-dev"})");

  // A file that cannot be read any more ends the command; nothing is saved or sent.
  std::filesystem::remove(cli.paths().identity_map);
  // Truncated JSON written during the prompt makes the final update fail to read the file.
  cli.while_prompt_waits = [&] { write_file(cli.paths().identity_map, "{\"a@x.org\": "); };
  const std::size_t requests = cli.platform.requests().size();
  result = cli.run({"identity", "map", cli.repo().string()}, "octo-dev\nskip\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith("Error: " + cli.paths().identity_map.string()));
  // The error is a single line that names the file.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Saved")));
  EXPECT_EQ(read_file_text(cli.paths().identity_map), "{\"a@x.org\": ");
  // No sync request follows a failed update.
  EXPECT_EQ(cli.platform.requests().size(), requests + 1);  // the profile lookup only
}

// Each case must end before any prompt, with nothing on standard output.
TEST(IdentityMapCommand, FailuresBeforeAnyPrompt) {
  struct Case {
    const char* name;
    bool signed_in;
    std::optional<Reply> profile;
    std::string error;
  };
  const Case cases[] = {
      {"not signed in", false, std::nullopt, "Error: Not signed in. Run `kestrovane auth login` first.\n"},
      {"profile refused", true, Reply::json(500, "{}"),
       "Error: Could not fetch your verified handles: HTTP status 500 Internal Server Error from "
       "https://api.test/actions/dev?dev_id=dev-1\n"},
      {"no verified handle", true, Reply::json(200, R"({"output_details": {"verified_github_handles": []}})"),
       "Error: No verified GitHub handles found on your account. Sign in again or link one via the web dashboard.\n"},
      {"details not an object", true, Reply::json(200, R"({"output_details": 1})"),
       "Error: The platform's answer to the profile lookup has details that are not a JSON object.\n"},
  };
  for (const auto& c : cases) {
    InProcessCli cli;
    if (c.signed_in) cli.sign_in("kv_SECRET", "dev-1");
    if (c.profile) cli.platform.script("GET", "/actions/dev", *c.profile);
    const auto result = cli.run({"identity", "map", cli.repo().string()});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    // No git command ran, so the repository was never analysed.
    EXPECT_TRUE(cli.git.commands.empty()) << c.name;
  }
}

}  // namespace
}  // namespace kv::test
