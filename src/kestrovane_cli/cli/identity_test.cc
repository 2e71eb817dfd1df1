// `kestrovane identity status|map|pull|push`, run in-process against the
// emulated platform, over repositories built with the real git.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/command_test.h"

namespace kv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kToken = "kv_identity_token_SECRET";
const RepoBuilder::Author kNamedLikeHandle{"octo-dev", "dev@home.org"};
const RepoBuilder::Author kVerifiedNoReply{"Octo W", "9+octo-work@users.noreply.github.com"};
const RepoBuilder::Author kStrangerNoReply{"Some One", "7+stranger@users.noreply.github.com"};
const RepoBuilder::Author kMapped{"Mapped", "mapped@x.org"};
const RepoBuilder::Author kMappedOtherCase{"Mapped Upper", "Mapped@x.org"};

class IdentityTest : public CommandTest {
 public:
  using CommandTest::credentials_path;

  IdentityTest() {
    std::filesystem::create_directories(home());
    emulator_.add_account({.access_token = kToken,
                           .dev_id = "dev-1",
                           .github_handle = "octo-dev",
                           .verified_github_handles = {"octo-dev", "octo-work"}});
  }

  void sign_in(const std::string& dev_id = "dev-1") {
    write_file(credentials_path(), R"({"access_token": ")" + kToken + R"(", "dev_id": ")" + dev_id + "\"}");
  }
  std::filesystem::path map_path() const { return home() / ".kestrovane/identity_map.json"; }

  // Five authors, newest first in git's output: the order of the prompts.
  std::filesystem::path build_repo() {
    RepoBuilder repo(dir_ / "proj");
    repo.commit(kMappedOtherCase, git_date("2024-01-01T10:00:00", "+0000")).set_file("e.txt", lines(1));
    repo.commit(kMapped, git_date("2024-01-02T10:00:00", "+0000")).set_file("d.txt", lines(1));
    repo.commit(kStrangerNoReply, git_date("2024-01-03T10:00:00", "+0000")).set_file("c.txt", lines(1));
    repo.commit(kVerifiedNoReply, git_date("2024-01-04T10:00:00", "+0000")).set_file("b.txt", lines(1));
    repo.commit(kNamedLikeHandle, git_date("2024-01-05T10:00:00", "+0000")).set_file("a.txt", lines(1));
    return repo.build();
  }
};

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
  EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(IdentityTest, StatusEdgeCases) {
  RepoBuilder resolved(dir_ / "resolved");
  resolved.commit(kVerifiedNoReply, git_date("2024-01-04T10:00:00", "+0000")).set_file("b.txt", lines(1));
  const auto resolved_repo = resolved.build();
  EXPECT_EQ(kestrovane({"identity", "status", resolved_repo.string()}).out, "1 author(s) resolved, 0 unresolved.\n");

  const auto empty_repo = RepoBuilder(dir_ / "empty").build();
  EXPECT_EQ(kestrovane({"identity", "status", empty_repo.string()}).out, "No commits found.\n");

  std::filesystem::create_directories(dir_ / "plain");
  auto result = kestrovane({"identity", "status", (dir_ / "plain").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + (dir_ / "plain").string() + ": Command git"));

  write_file(map_path(), "{oops");
  result = kestrovane({"identity", "status", resolved_repo.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Could not analyze " + resolved_repo.string() + ": " + map_path().string() +
                                     " is not valid JSON"));
  EXPECT_EQ(read_file_text(map_path()), "{oops");
}

TEST_F(IdentityTest, MapAsksOnlyAboutAddressesThatNeedAHandle) {
  const auto repo = build_repo();
  sign_in();
  write_file(map_path(), R"({"mapped@x.org": "octo-dev"})");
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
  EXPECT_EQ(read_file_text(map_path()),
            "{\n  \"7+stranger@users.noreply.github.com\": \"octo-work\",\n  \"mapped@x.org\": \"octo-dev\"\n}");
  const auto profile = emulator_.requests_to("GET", "/actions/dev");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].query_param("dev_id"), "dev-1");
  EXPECT_EQ(profile[0].header("Authorization"), std::nullopt);
  const auto sync = emulator_.requests_to("POST", "/actions/identity_map");
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(parse_json_document(sync[0].body), Json::parse(R"({"mapping": {"mapped@x.org": "octo-dev",
                                        "7+stranger@users.noreply.github.com": "octo-work"}})"));
  EXPECT_EQ(sync[0].header("Authorization"), "Bearer " + kToken);
  EXPECT_THAT(result.out + result.err, Not(HasSubstr(kToken)));
}

TEST_F(IdentityTest, MapWithEveryAnswerSkipWritesAndSendsNothing) {
  const auto repo = build_repo();
  sign_in();
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "skip\n\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::EndsWith("\n\nNothing new to map.\n"));
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/identity_map").empty());
}

TEST_F(IdentityTest, MapEndOfInputLosesEarlierAnswers) {
  const auto repo = build_repo();
  sign_in();
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "octo-dev\n"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Aborted.\n");
  EXPECT_FALSE(std::filesystem::exists(map_path()));
  EXPECT_TRUE(emulator_.requests_to("POST", "/actions/identity_map").empty());
}

TEST_F(IdentityTest, MapSyncFailureOnlyWarns) {
  const auto repo = build_repo();
  sign_in();
  emulator_.script("POST", "/actions/identity_map", Reply::json(503, envelope("FAILURE", "maintenance").dump()));
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "octo-dev\nskip\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              ::testing::EndsWith("(Saved locally, but couldn't sync to your account: HTTP status 503 Service "
                                  "Unavailable from " +
                                  api_url() + "/actions/identity_map. Run `kestrovane identity push` to retry.)\n"));
  EXPECT_EQ(read_file_text(map_path()), "{\n  \"7+stranger@users.noreply.github.com\": \"octo-dev\"\n}");
}

TEST_F(IdentityTest, VerifiedHandleSpelledSkipCannotBeChosen) {
  emulator_.add_account({.access_token = "other", .dev_id = "dev-skip", .verified_github_handles = {"skip", "real"}});
  const auto repo = build_repo();
  sign_in("dev-skip");
  const auto result = kestrovane({"identity", "map", repo.string()}, {.stdin_text = "skip\nskip\nskip\nskip\nskip\n"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("(real, skip) [skip]: "));
  EXPECT_THAT(result.out, ::testing::EndsWith("Nothing new to map.\n"));
}

struct MapFailure {
  const char* name;
  std::function<void(IdentityTest&, Emulator&)> arrange;
  std::string error;  // after "Error: "; {API} stands for the API URL
};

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
         e.script("GET", "/actions/dev", Reply::json(404, envelope("FAILURE", "no such dev").dump()));
       },
       "Could not fetch your verified handles: HTTP status 404 Not Found from {API}/actions/dev?dev_id=dev-1"},
      {"no verified handles",
       [](IdentityTest& t, Emulator& e) {
         t.sign_in();
         e.script("GET", "/actions/dev", Reply::json(200, envelope("SUCCESS", "ok").dump()));
       },
       "No verified GitHub handles found on your account. Sign in again or link one via the web dashboard."},
      {"handles of the wrong type",
       [](IdentityTest& t, Emulator& e) {
         t.sign_in();
         e.script("GET", "/actions/dev",
                  Reply::json(200, envelope("SUCCESS", "ok", {{"verified_github_handles", "octo"}}).dump()));
       },
       "The platform's answer to the profile lookup has a \"verified_github_handles\" that is not a list of texts."},
      // Last: the emulator stays stopped.
      {"unreachable", [](IdentityTest& t, Emulator&) { t.sign_in(), t.stop_platform(); }, "Could not reach {API}."},
  };
  std::filesystem::create_directories(dir_ / "not-a-repo");
  for (const auto& c : cases) {
    std::filesystem::remove_all(home() / ".kestrovane");
    c.arrange(*this, emulator_);
    const auto result = kestrovane({"identity", "map", (dir_ / "not-a-repo").string()});
    std::string expected = c.error;
    if (const auto at = expected.find("{API}"); at != std::string::npos) expected.replace(at, 5, api_url());
    if (const auto at = expected.find("{API}"); at != std::string::npos) expected.replace(at, 5, api_url());
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.err, "Error: " + expected + "\n") << c.name;
    EXPECT_EQ(result.out, "") << c.name;
  }
}

TEST_F(IdentityTest, PullAddsOnlyNewAddressesAndCreatesTheFile) {
  sign_in();
  emulator_.add_account(
      {.access_token = "t2", .dev_id = "dev-2", .identity_map = {{"b@x.org", "octo-dev"}, {"a@x.org", "octo-work"}}});
  write_file(credentials_path(), R"({"access_token": "t2", "dev_id": "dev-2"})");
  auto result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "Pulled 2 new mapping(s). " + map_path().string() + " now maps 2 email(s).\n");
  EXPECT_EQ(read_file_text(map_path()), "{\n  \"a@x.org\": \"octo-work\",\n  \"b@x.org\": \"octo-dev\"\n}");

  write_file(map_path(), R"({"a@x.org": "mine"})");
  emulator_.script("GET", "/actions/identity_map",
                   Reply::json(200, envelope("SUCCESS", "ok", {{"identity_map", {{"a@x.org", "theirs"}}}}).dump()));
  result = kestrovane({"identity", "pull"});
  EXPECT_EQ(result.out, "Nothing new to pull.\n");
  EXPECT_EQ(read_file_text(map_path()), R"({"a@x.org": "mine"})");
}

TEST_F(IdentityTest, PullFailures) {
  sign_in();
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

TEST_F(IdentityTest, PushOfNothingAndPushFailures) {
  sign_in();
  auto result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.out, "Nothing to push \u2014 local identity map is empty.\n");
  write_file(map_path(), "{}");
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.out, "Nothing to push \u2014 local identity map is empty.\n");
  EXPECT_TRUE(emulator_.requests().empty());

  write_file(map_path(), R"({"a@x.org": "octo-dev"})");
  emulator_.script("POST", "/actions/identity_map", Reply::json(403, envelope("FAILURE", "no").dump()));
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.err, "Error: Could not sync your identity map: HTTP status 403 Forbidden from " + api_url() +
                            "/actions/identity_map\n");

  write_file(map_path(), R"({"a@x.org": ["octo-dev"]})");
  result = kestrovane({"identity", "push"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              StartsWith("Error: " + map_path().string() + ": the handle for \"a@x.org\" should be a string"));
}

}  // namespace
}  // namespace kv::test
