// `kestrovane identity status|map|pull|push`, run in-process against the
// emulated platform, over repositories built with the real git or over a
// recorded log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/command_test.h"
#include "testing/scenarios.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using IdentityTest = IdentityScenario<CommandTest>;

// Builds a real repository, then stops the emulator so any network use would fail. Status must
// still succeed, and without credentials.
TEST_F(IdentityTest, StatusListsUnresolvedAuthorsWithoutNetworkOrCredentials) {
  const auto repo = build_repo();
  write_file(map_path(), R"({"mapped@x.org": "octo-dev"})");
  stop_platform();
  const auto result = kestrovane({"identity", "status", repo.string()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "3 author(s) resolved, 2 unresolved.\n"
            "  unresolved: dev@home.org  (currently shown as 'octo-dev')\n"
            "  unresolved: Mapped@x.org  (currently shown as 'Mapped Upper')\n"
            "\n"
            "Run `kestrovane identity map " +
                repo.string() + "` to map these to a verified handle.\n");
  // The emulator recorded no request at all, so status never tried to reach the platform.
  EXPECT_TRUE(emulator_.requests().empty());
}

// Covers a fully resolved repository, one with no commits, a directory that is not a repository,
// and a map file that is not valid JSON.
TEST_F(IdentityTest, StatusEdgeCases) {
  RepoBuilder resolved(dir_ / "resolved");
  resolved.commit(kVerifiedNoReply, git_date("2024-01-04T10:00:00", "+0000")).set_file("b.txt", lines(1));
  const auto resolved_repo = resolved.build();
  // A single commit by a verified noreply address needs no map entry, so no "Run ..." hint
  // follows.
  EXPECT_EQ(kestrovane({"identity", "status", resolved_repo.string()}).out, "1 author(s) resolved, 0 unresolved.\n");

  const auto empty_repo = RepoBuilder(dir_ / "empty").build();
  // A repository with no commits prints only "No commits found." and no counts.
  EXPECT_EQ(kestrovane({"identity", "status", empty_repo.string()}).out, "No commits found.\n");

  std::filesystem::create_directories(dir_ / "plain");
  auto result = kestrovane({"identity", "status", (dir_ / "plain").string()});
  EXPECT_EQ(result.status, 1);
  // In a plain directory git fails, and the error names the analyzed path before git's own
  // message.
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + (dir_ / "plain").string() + ": Command git"));

  write_file(map_path(), "{oops");
  result = kestrovane({"identity", "status", resolved_repo.string()});
  EXPECT_EQ(result.status, 1);
  // A malformed map is reported as an analysis failure that names the map file.
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + resolved_repo.string() + ": " + map_path().string() +
                                     " is not valid JSON"));
  // Status only reads the map, so the broken file is left exactly as written.
  EXPECT_EQ(read_file_text(map_path()), "{oops");
}

// Only the addresses still unresolved after the map is applied are asked about. An answer outside
// the choices is refused and asked again, and an empty answer takes the default, skip.
TEST_F(IdentityTest, MapAsksOnlyAboutAddressesThatNeedAHandle) {
  const auto repo = build_repo();
  sign_in();
  write_file(map_path(), R"({"mapped@x.org": "octo-dev"})");
  // Stdin gives "nobody" (refused), then "octo-work" for the first address, then an empty line
  // that skips the second.
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "nobody\nocto-work\n\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string prompt = "Map to which verified handle? (or 'skip') (octo-dev, octo-work, skip) [skip]: ";
  EXPECT_EQ(result.out,
            "\n"
            "Commit email: 7+stranger@users.noreply.github.com  (currently shown as 'stranger')\n" +
                prompt + "nobody\n'nobody' is not one of the choices: octo-dev, octo-work, skip.\n" + prompt +
                "octo-work\n"
                "\n"
                "Commit email: Mapped@x.org  (currently shown as 'Mapped Upper')\n" +
                prompt +
                "\n"
                "\n"
                "Saved " +
                map_path().string() +
                " \u2014 now maps 2 email(s).\n"
                "Synced to your account \u2014 pick it up on another machine with `kestrovane identity pull`.\n");
  // The file holds the existing entry plus the one answered. Keys are sorted, so the address
  // starting with a digit comes first.
  EXPECT_EQ(read_file_text(map_path()),
            "{\n  \"7+stranger@users.noreply.github.com\": \"octo-work\",\n  \"mapped@x.org\": \"octo-dev\"\n}");
  const auto profile = emulator_.requests_to("GET", "/actions/dev");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].query_param("dev_id"), "dev-1");
  // The profile lookup passes the dev id as a query parameter and sends no Authorization header.
  EXPECT_EQ(profile[0].header("Authorization"), std::nullopt);
  const auto sync = emulator_.requests_to("POST", "/actions/identity_map");
  ASSERT_EQ(sync.size(), 1u);
  // The sync body wraps the whole merged map under "mapping", not just the newly answered entry.
  EXPECT_EQ(parse_json_document(sync[0].body), Json::parse(R"({"mapping": {"mapped@x.org": "octo-dev",
                                        "7+stranger@users.noreply.github.com": "octo-work"}})"));
  // Only the sync carries the bearer token, and the token never appears in the command's output or
  // error text.
  EXPECT_EQ(sync[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(kToken)));
}

// With every address skipped, no map file is created and no sync request is sent.
TEST_F(IdentityTest, MapWithEveryAnswerSkipWritesAndSendsNothing) {
  const auto repo = build_repo();
  sign_in();
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "skip\n\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The output ends with the blank line that follows the last prompt, then the message.
  EXPECT_THAT(result.out, ::testing::EndsWith("\n\nNothing new to map.\n"));
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/identity_map").empty());
}

// Input runs out after one answer, so the command prints "Aborted." with status 1. The answer
// already given is neither saved nor sent.
TEST_F(IdentityTest, MapEndOfInputLosesEarlierAnswers) {
  const auto repo = build_repo();
  sign_in();
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "octo-dev\n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Aborted.\n");
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/identity_map").empty());
}

// A failed sync after a successful save is only a warning. The status stays 0, the file keeps the
// answer, and the message points to push for a retry.
TEST_F(IdentityTest, MapSyncFailureOnlyWarns) {
  const auto repo = build_repo();
  sign_in();
  // Only the sync endpoint is scripted to fail, so the profile lookup still succeeds and the
  // prompts run.
  emulator_.script("POST", "/actions/identity_map", Reply::json(503, envelope("FAILURE", "maintenance").dump()));
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "octo-dev\nskip\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              ::testing::EndsWith("(Saved locally, but couldn't sync to your account: HTTP status 503 Service "
                                  "Unavailable from " +
                                  api_url() + "/actions/identity_map. Run `kestrovane identity push` to retry.)\n"));
  // The first prompt got "octo-dev" and the other two were skipped, so the file holds that one
  // address.
  EXPECT_EQ(read_file_text(map_path()), "{\n  \"7+stranger@users.noreply.github.com\": \"octo-dev\"\n}");
}

// An account lists "skip" as a verified handle. It appears among the choices, but typing skip
// always means skipping, so nothing is mapped.
TEST_F(IdentityTest, VerifiedHandleSpelledSkipCannotBeChosen) {
  emulator_.add_account({.access_token = "other", .dev_id = "dev-skip", .verified_github_handles = {"skip", "real"}});
  const auto repo = build_repo();
  sign_in("dev-skip");
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "skip\nskip\nskip\nskip\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The choices show the handles sorted, with skip listed once.
  EXPECT_THAT(result.out, HasSubstr("(real, skip) [skip]: "));
  EXPECT_THAT(result.out, ::testing::EndsWith("Nothing new to map.\n"));
}

// One failing setup: arrange prepares the credentials and the emulator, and error is the expected
// message.
struct MapFailure {
  const char* name;
  std::function<void(IdentityTest&, Emulator&)> arrange;
  std::string error;  // after "Error: "; {API} stands for the API URL
};

// Every case must fail before the repository is read. The target is a plain directory, so reaching
// the analysis would produce a git error instead of the expected one.
TEST_F(IdentityTest, MapFailuresComeBeforeTheRepositoryIsRead) {
  const MapFailure cases[] = {
      {"no credentials", [](IdentityTest&, Emulator&) {}, "Not signed in. Run `kestrovane auth login` first."},
      {"no dev id",
       [](IdentityTest& t, Emulator&) { write_file(t.credentials_path(), R"({"access_token": "x", "dev_id": null})"); },
       "Not signed in. Run `kestrovane auth login` first."},
      {"empty dev id", [](IdentityTest& t, Emulator&) { t.sign_in(""); },
       "Not signed in. Run `kestrovane auth login` first."},
      {"profile refused",
       [](IdentityTest& t, Emulator& e) {
         t.sign_in();
         // A 404 from the profile lookup becomes the refusal prefix plus the status and the full
         // request URL, query string included.
         e.script("GET", "/actions/dev", Reply::json(404, envelope("FAILURE", "no such dev").dump()));
       },
       "Could not fetch your verified handles: HTTP status 404 Not Found from {API}/actions/dev?dev_id=dev-1"},
      {"no verified handles",
       [](IdentityTest& t, Emulator& e) {
         t.sign_in();
         // A success envelope with no verified_github_handles member counts as having no handles.
         e.script("GET", "/actions/dev", Reply::json(200, envelope("SUCCESS", "ok").dump()));
       },
       "No verified GitHub handles found on your account. Sign in again or link one via the web dashboard."},
      {"handles of the wrong type",
       [](IdentityTest& t, Emulator& e) {
         t.sign_in();
         // A single string where a list belongs is rejected by its type, not taken as one handle.
         e.script("GET", "/actions/dev",
                  Reply::json(200, envelope("SUCCESS", "ok", {{"verified_github_handles", "octo"}}).dump()));
       },
       "The platform's answer to the profile lookup has a \"verified_github_handles\" that is not a list of texts."},
      // Last: the emulator stays stopped.
      {"unreachable", [](IdentityTest& t, Emulator&) { t.sign_in(), t.stop_platform(); }, "Could not reach {API}."},
  };
  std::filesystem::create_directories(dir_ / "not-a-repo");
  for (const auto& c : cases) {
    // Removing the .kestrovane directory under the test home clears the credentials and the map,
    // so each arrange starts signed out.
    std::filesystem::remove_all(home() / ".kestrovane");
    c.arrange(*this, emulator_);
    const auto result = kestrovane({"identity", "map", (dir_ / "not-a-repo").string()});
    std::string expected = c.error;
    // Replaces up to two "{API}" placeholders with the emulator's URL, one per line; the second
    // finds nothing when the text has only one.
    if (const auto at = expected.find("{API}"); at != std::string::npos) expected.replace(at, 5, api_url());
    if (const auto at = expected.find("{API}"); at != std::string::npos) expected.replace(at, 5, api_url());
    // Streaming c.name into each expectation labels which case failed.
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "Error: " + expected + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

// Switches the credentials to a second account whose synced map has two addresses. With no local
// file yet, pull creates it holding both.
TEST_F(IdentityTest, PullAddsOnlyNewAddressesAndCreatesTheFile) {
  sign_in();
  emulator_.add_account(
      {.access_token = "t2", .dev_id = "dev-2", .identity_map = {{"b@x.org", "octo-dev"}, {"a@x.org", "octo-work"}}});
  write_file(credentials_path(), R"({"access_token": "t2", "dev_id": "dev-2"})");
  auto result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Pulled 2 new mapping(s). " + map_path().string() + " now maps 2 email(s).\n");
  // Keys are written sorted, not in the order the account listed them.
  EXPECT_EQ(read_file_text(map_path()), "{\n  \"a@x.org\": \"octo-work\",\n  \"b@x.org\": \"octo-dev\"\n}");

  write_file(map_path(), R"({"a@x.org": "mine"})");
  emulator_.script("GET", "/actions/identity_map",
                   Reply::json(200, envelope("SUCCESS", "ok", {{"identity_map", {{"a@x.org", "theirs"}}}}).dump()));
  result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.out, "Nothing new to pull.\n");
  EXPECT_EQ(read_file_text(map_path()), R"({"a@x.org": "mine"})");
}

// An HTTP refusal, a map with a non-string handle, and an unreachable platform each make pull
// fail.
TEST_F(IdentityTest, PullFailures) {
  sign_in();
  // The non-JSON body plays no part; the status alone forms the error.
  emulator_.script("GET", "/actions/identity_map", Reply::json(401, "<html>no</html>"));
  auto result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.err, "Error: Could not fetch your synced identity map: HTTP status 401 Unauthorized from " +
                            api_url() + "/actions/identity_map\n");
  emulator_.script("GET", "/actions/identity_map",
                   Reply::json(200, envelope("SUCCESS", "ok", {{"identity_map", {{"a@x.org", 5}}}}).dump()));
  result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: The platform's synced identity map is not an object of e-mail addresses to handles.\n");
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  stop_platform();
  result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.err, "Error: Could not reach " + api_url() + ".\n");
}

// A missing map file and an empty object both print the nothing-to-push message, and neither sends
// a request.
TEST_F(IdentityTest, PushOfNothingAndPushFailures) {
  sign_in();
  auto result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.out, "Nothing to push \u2014 local identity map is empty.\n");
  write_file(map_path(), "{}");
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.out, "Nothing to push \u2014 local identity map is empty.\n");
  // No request at all has been made so far, not even a profile lookup.
  EXPECT_TRUE(emulator_.requests().empty());

  write_file(map_path(), R"({"a@x.org": "octo-dev"})");
  // A non-empty map now reaches the sync, and the scripted 403 turns into the sync refusal
  // message.
  emulator_.script("POST", "/actions/identity_map", Reply::json(403, envelope("FAILURE", "no").dump()));
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.err, "Error: Could not sync your identity map: HTTP status 403 Forbidden from " + api_url() +
                            "/actions/identity_map\n");

  // A handle given as a list makes loading the local map fail, so the error names the file and the
  // offending address.
  write_file(map_path(), R"({"a@x.org": ["octo-dev"]})");
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              StartsWith("Error: " + map_path().string() + ": the handle for \"a@x.org\" should be a string"));
}

// With a recorded log in place of git: what git was asked, a file changing
// while a prompt waits, a map file linked from elsewhere.

TEST(IdentityStatusCommand, ListsUnresolvedAuthorsWithoutNetwork) {
  InProcessCli cli;
  cli.git.log = log_entry("c3", "octo-dev", "dev@home.org", "2024-01-05T10:00:00+00:00", {"1\t0\ta.txt"}) +
                log_entry("c2", "Octo W", "9+octo-work@users.noreply.github.com", "2024-01-04T10:00:00+00:00") +
                log_entry("c1", "Mapped", "mapped@x.org", "2024-01-03T10:00:00+00:00");
  write_file(cli.paths().identity_map, R"({"mapped@x.org": "octo-dev"})");
  const std::string repo = cli.repo().string();
  const auto result = cli.run({"identity", "status", repo});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out,
            "2 author(s) resolved, 1 unresolved.\n"
            "  unresolved: dev@home.org  (currently shown as 'octo-dev')\n"
            "\n"
            "Run `kestrovane identity map " +
                repo + "` to map these to a verified handle.\n");
  // The recorded log answers in place of git, and the platform still saw no request.
  EXPECT_TRUE(cli.platform.requests().empty());

  const auto json = cli.run({"identity", "status", "--json", repo});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  // Within each array, authors follow the analysis order: c2's address before c1's.
  EXPECT_EQ(json.out, "{\"repository\":\"" + repo +
                          "\",\"resolved\":["
                          "{\"author_email\":\"9+octo-work@users.noreply.github.com\",\"github_handle\":\"octo-work\"},"
                          "{\"author_email\":\"mapped@x.org\",\"github_handle\":\"octo-dev\"}],"
                          "\"unresolved\":[{\"author_email\":\"dev@home.org\",\"github_handle\":\"octo-dev\"}]}\n");

  // An empty log gives no authors, yet the document still holds both arrays.
  cli.git.log = "";
  EXPECT_EQ(cli.run({"identity", "status", "--json", repo}).out,
            "{\"repository\":\"" + repo + "\",\"resolved\":[],\"unresolved\":[]}\n");
}

// Four commits include two addresses that differ only in case. The --email option names two
// addresses, in both of its spellings, and only those two are asked about.
TEST(IdentityMapCommand, EmailAsksOnlyAboutTheAddressesNamedComparedCaseSensitively) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .verified_github_handles = {"octo-dev"}});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c4", "Mine", "me@home.org", "2024-01-04T10:00:00+00:00") +
                log_entry("c3", "Mine Too", "Me@Work.org", "2024-01-03T10:00:00+00:00") +
                log_entry("c2", "Other", "other@x.org", "2024-01-02T10:00:00+00:00") +
                log_entry("c1", "Same, Other Case", "me@work.org", "2024-01-01T10:00:00+00:00");
  const std::string repo = cli.repo().string();
  // Both the "--email X" and "--email=X" forms are accepted. The second argument supplies stdin:
  // one answer per prompt.
  auto result =
      cli.run({"identity", "map", "--email", "Me@Work.org", "--email=me@home.org", repo}, "octo-dev\nocto-dev\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::string prompt = "Map to which verified handle? (or 'skip') (octo-dev, skip) [skip]: octo-dev\n";
  EXPECT_THAT(result.out, ::testing::StartsWith("\nCommit email: me@home.org  (currently shown as 'Mine')\n" + prompt +
                                                "\nCommit email: Me@Work.org  (currently shown as 'Mine Too')\n" +
                                                prompt + "\nSaved "));
  // The account receives both mappings, with each address spelled exactly as in its commit.
  EXPECT_EQ(cli.platform.account("kv_SECRET")->identity_map,
            Json::parse(R"({"me@home.org": "octo-dev", "Me@Work.org": "octo-dev"})"));

  // An address in no commit asks nothing.
  result = cli.run({"identity", "map", "--email", "nobody@x.org", repo});
  // An address named by --email but found in no commit leads to no prompt and no save.
  EXPECT_EQ(result.status, 0);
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
  const auto syncs = cli.platform.requests_to("POST", "/actions/identity_map");
  // Exactly one sync is sent, after the merge, carrying the merged map.
  ASSERT_EQ(syncs.size(), 1u);
  // The file's entries, then this run's.
  EXPECT_EQ(Json::parse(syncs[0].body)["mapping"].dump(),
            R"({"a@x.org":"pulled-a","z@x.org":"pulled-z","b@x.org":"octo-dev"})");

  // A file that cannot be read any more ends the command; nothing is saved or sent.
  std::filesystem::remove(cli.paths().identity_map);
  // The hook now writes truncated JSON, which cannot be parsed when the answers are merged into
  // the file.
  cli.while_prompt_waits = [&] { write_file(cli.paths().identity_map, "{\"a@x.org\": "); };
  const std::size_t requests = cli.platform.requests().size();
  result = cli.run({"identity", "map", cli.repo().string()}, "octo-dev\nskip\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, ::testing::StartsWith("Error: " + cli.paths().identity_map.string()));
  // The failure is reported as a single error line.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
  EXPECT_THAT(result.out, ::testing::Not(::testing::HasSubstr("Saved")));
  // The unreadable file is left exactly as the hook wrote it.
  EXPECT_EQ(read_file_text(cli.paths().identity_map), "{\"a@x.org\": ");
  EXPECT_EQ(cli.platform.requests().size(), requests + 1);  // the profile lookup only
}

// Each case must fail before any prompt is printed and before git is run.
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
    // Cases that are not signed in have no credentials file at all.
    if (c.signed_in) cli.sign_in("kv_SECRET", "dev-1");
    if (c.profile) cli.platform.script("GET", "/actions/dev", *c.profile);
    const auto result = cli.run({"identity", "map", cli.repo().string()});
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, c.error) << c.name;
    // git.commands records every git call; an empty list means the repository was never read.
    EXPECT_TRUE(cli.git.commands.empty()) << c.name;
  }
}

TEST(IdentityPullCommand, AddsOnlyWhatTheLocalMapLacks) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET",
                            .dev_id = "dev-1",
                            .identity_map = {{"a@x.org", "remote-a"}, {"b@x.org", "remote-b"}}});
  cli.sign_in("kv_SECRET", "dev-1");
  write_file(cli.paths().identity_map, R"({"a@x.org": "local-a"})");
  auto result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "Pulled 1 new mapping(s). " + cli.paths().identity_map.string() + " now maps 2 email(s).\n");
  EXPECT_EQ(read_file_text(cli.paths().identity_map), "{\n  \"a@x.org\": \"local-a\",\n  \"b@x.org\": \"remote-b\"\n}");
  result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.out, "Nothing new to pull.\n");

  cli.http.refuse();
  result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 1);
  // A refused connection gives a "Could not reach" error that names only the API base URL.
  EXPECT_EQ(result.err, "Error: Could not reach https://api.test.\n");
}

TEST(IdentityPullCommand, MapFileLinkedFromElsewhereKeepsItsLink) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1", .identity_map = {{"b@x.org", "remote-b"}}});
  cli.sign_in("kv_SECRET", "dev-1");
  const auto kept = cli.dir_ / "dotfiles/identity_map.json";
  write_file(kept, R"({"a@x.org": "local-a"})");
  // The map path becomes a link to a file kept in another directory.
  std::filesystem::create_symlink(kept, cli.paths().identity_map);
  const auto result = cli.run({"identity", "pull"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Pulled 1 new mapping(s). " + cli.paths().identity_map.string() + " now maps 2 email(s).\n");
  // The link itself survives the save instead of being replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(cli.paths().identity_map));
  EXPECT_EQ(read_file_text(kept), "{\n  \"a@x.org\": \"local-a\",\n  \"b@x.org\": \"remote-b\"\n}");
  // Only the target file remains in its directory, so the save left no temporary file there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kept.parent_path()), {}), 1);
}

}  // namespace
}  // namespace kv::test
