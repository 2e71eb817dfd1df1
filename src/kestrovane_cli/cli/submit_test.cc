#include "kestrovane_cli/cli/submit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "kestrovane_cli/ai_config.h"
#include "support/files.h"
#include "support/json_indent.h"
#include "support/timestamp.h"
#include "testing/command_test.h"
#include "testing/harness.h"
#include "testing/in_process.h"
#include "testing/scenarios.h"

namespace kv {
namespace {

TEST(ReadTextBestEffort, DecodesFilesAndReportsUnreadableOnes) {
  test::TempDir dir;
  test::write_file(dir / "README.md", std::string("\xFF\xFEh\0i\0", 6));
  EXPECT_EQ(read_text_best_effort(dir / "README.md"), "hi");
  EXPECT_THROW(read_text_best_effort(dir.path()), FileError);
}

}  // namespace

namespace test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SubmitCommand, RunsTheChecksAsksAndSubmits) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.platform.set_submission_status("flagged_for_review");
  cli.platform.script_relay_result(Json::array({"flag one"}));
  cli.platform.script_relay_result(Json::array({"FastAPI"}));
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00", {"5\t0\ta.py"});
  write_file(cli.repo() / "graphify-out/graph.json", "{\"nodes\": []}\n");
  write_file(cli.repo() / "README.md", "# Proj\n");
  const auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()}, "y\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_THAT(result.out, StartsWith("AI README check: sending README.md's text"));
  for (const char* line :
       {"\nAI README check complete: 1 flag(s) found.\n", "\nAI framework check complete: FastAPI\n",
        "\nAI dumped-repo check complete: no issues found.\n", "\nsending: 1 author(s), 5 lines of aggregated stats"}) {
    EXPECT_THAT(result.out, HasSubstr(line));
  }
  EXPECT_THAT(result.out, EndsWith("\nNOT sending: file contents, commit messages, or diffs.\n"
                                   "Submit this aggregated report? [Y/n]: y\n"
                                   "Submitted. Analysis run: run-1\n"
                                   "This submission was flagged for review and will typically be resolved within 48 "
                                   "hours.\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("kv_SECRET")));
  ASSERT_EQ(cli.platform.submissions().size(), 1u);
  const Json payload = cli.platform.submissions()[0].payload;
  EXPECT_EQ(payload["project_id"], "p7");
  EXPECT_EQ(payload["graphify_output"], Json::parse(R"({"nodes": []})"));
  EXPECT_EQ(payload["readme_text"], "# Proj\n");
  EXPECT_TRUE(cli.platform.submissions()[0].timing_projection_matches);
}

TEST(SubmitCommand, DecliningSendsNothingAndAMissingGraphEndsBeforeAnyCheck) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.sign_in("kv_SECRET", "dev-1");
  cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00");
  auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: No graph.json found at " + (cli.repo() / "graphify-out/graph.json").string() +
                            ". Run `graphify " + cli.repo().string() +
                            "` first, or pass --graph-json to point at one.\n");
  EXPECT_TRUE(cli.platform.requests().empty());

  write_file(cli.repo() / "g.json", "[]");
  write_file(cli.repo() / "README.md", "");
  result = cli.run({"submit", "--project-id=p7", "--graph-json", (cli.repo() / "g.json").string(), cli.repo().string()},
                   "n\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, EndsWith("Submit this aggregated report? [Y/n]: n\n"));
  EXPECT_TRUE(cli.platform.submissions().empty());
}

// Makes `path` a file of `size` bytes that takes no room on disk.
void grow_sparse(const std::filesystem::path& path, std::uint64_t size) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

using SubmitTest = SubmitScenario<CommandTest>;

TEST_F(SubmitTest, FlaggedForReviewAddsTheReviewLine) {
  emulator_.set_submission_status("flagged_for_review");
  const auto result = submit(repo_with_history(), "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              ::testing::EndsWith("Submitted. Analysis run: run-1\nThis submission was flagged for review and will "
                                  "typically be resolved within 48 hours.\n"));
  for (const char* status : {"pending", "complete", "rejected"}) {
    emulator_.set_submission_status(status);
    const auto out = submit(repo_with_history(), "Y\n").out;
    EXPECT_THAT(out, ::testing::EndsWith("Analysis run: run-" + std::to_string(emulator_.submissions().size()) + "\n"));
  }
}

TEST_F(SubmitTest, KeyChoiceDecidesTheNoteAndTheKeySent) {
  struct Case {
    const char* config;
    bool byok;
  };
  const Case cases[] = {
      {R"({"mode": "byok", "byok_api_key": "sk-byok-SECRET-key"})", true},
      {R"({"mode": "byok", "byok_api_key": ""})", false},
      {R"({"mode": "platform", "byok_api_key": "sk-byok-SECRET-key"})", false},
      {R"({"mode": "BYOK", "byok_api_key": "sk-byok-SECRET-key"})", false},
  };
  const auto repo = repo_with_history();
  for (const auto& c : cases) {
    write_file(home() / ".kestrovane/ai_config.json", c.config);
    const std::size_t before = emulator_.requests_to("POST", "/actions/ai_relay").size();
    const auto result = submit(repo, "n\n");
    ASSERT_EQ(result.status, 0) << result.err;
    expect_no_secret(result);
    const std::string note = c.byok ? "Using your own OpenAI API key (BYOK mode)" : "Using kestrovane's platform";
    const auto relays = emulator_.requests_to("POST", "/actions/ai_relay");
    ASSERT_EQ(relays.size(), before + 3) << c.config;
    for (std::size_t i = before; i < relays.size(); ++i) {
      const Json key = Json::parse(relays[i].body)["byok_api_key"];
      EXPECT_EQ(key, c.byok ? Json(kByokKey) : Json(nullptr)) << c.config;
    }
    const auto printed = lines_of(result.out);
    EXPECT_THAT(printed[1], StartsWith(note)) << c.config;
    EXPECT_THAT(printed[4], StartsWith(note)) << c.config;
    EXPECT_THAT(printed[7], StartsWith(note)) << c.config;
  }
  EXPECT_TRUE(emulator_.submissions().empty());
}

TEST_F(SubmitTest, ConfirmationAnswers) {
  const auto repo = repo_with_history();
  auto result = submit(repo, "maybe\n  YES  \n");
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("[Y/n]: maybe\nPlease answer y or n.\nSubmit this aggregated report? [Y/n]:   YES  \n"
                        "Submitted. Analysis run: run-1\n"));
  result = submit(repo, "No\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_THAT(result.out, ::testing::EndsWith("[Y/n]: No\n"));
  result = submit(repo, "");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Aborted.\n");
  EXPECT_EQ(emulator_.submissions().size(), 1u);
  EXPECT_EQ(emulator_.requests_to("POST", "/actions/ai_relay").size(), 9u);
}

TEST_F(SubmitTest, RepositoryWithoutCommitsStillRunsTheChecks) {
  const auto repo = RepoBuilder(dir_ / "empty").build();
  write_file(repo / "graphify-out/graph.json", "[]");
  write_file(repo / "README.md", "");
  const auto result = submit(repo);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\nsending: 0 author(s), 0 lines"));
  const auto relays = emulator_.requests_to("POST", "/actions/ai_relay");
  ASSERT_EQ(relays.size(), 3u);
  EXPECT_EQ(Json::parse(relays[2].body)["inputs"]["commit_timing_summary"].dump(), R"({"authors":[]})");
  ASSERT_EQ(emulator_.submissions().size(), 1u);
  EXPECT_EQ(emulator_.submissions()[0].payload["per_author_stats"], Json::array());
  EXPECT_EQ(emulator_.submissions()[0].payload["readme_text"], "");
  EXPECT_TRUE(emulator_.submissions()[0].timing_projection_matches);
}

TEST_F(SubmitTest, AnyJsonValueIsSentUnchangedInAllFourRequests) {
  for (const std::string graph : {"[1, \"two\", {\"3\": null}]", "  42.5e1 ", "null", "\"text\""}) {
    graph_ = graph;
    const auto repo = repo_with_history();
    const std::size_t relays_before = emulator_.requests_to("POST", "/actions/ai_relay").size();
    ASSERT_EQ(submit(repo).status, 0) << graph;
    const auto relays = emulator_.requests_to("POST", "/actions/ai_relay");
    for (std::size_t i = relays_before; i < relays.size(); ++i) {
      EXPECT_EQ(Json::parse(relays[i].body)["inputs"]["graphify_output"], Json::parse(graph)) << graph;
    }
    EXPECT_EQ(emulator_.submissions().back().payload["graphify_output"], Json::parse(graph)) << graph;
    std::filesystem::remove_all(dir_ / "proj");
  }
}

TEST_F(SubmitTest, ReadmeIsDecodedBestEffort) {
  const auto repo = repo_with_history();
  write_file(repo / "README.md", std::string("\xFF\xFE"
                                             "c\0a\0f\0\xE9\0",
                                             10));
  ASSERT_EQ(submit(repo).status, 0);
  EXPECT_EQ(emulator_.submissions()[0].payload["readme_text"], "caf\xC3\xA9");
  EXPECT_EQ(Json::parse(emulator_.requests_to("POST", "/actions/ai_relay")[0].body)["inputs"]["readme_text"],
            "caf\xC3\xA9");
}

TEST_F(SubmitTest, FilesThatAreMissingOrUnreadableStopBeforeAnyRequest) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> arrange;
    std::vector<std::string> extra;
    std::string error;  // {repo} is the repository's path
  };
  const Case cases[] = {
      {"no graph.json",
       [](const auto& repo) { std::filesystem::remove(repo / "graphify-out/graph.json"); },
       {},
       "No graph.json found at {repo}/graphify-out/graph.json. Run `graphify {repo}` first, or pass --graph-json to "
       "point at one."},
      {"graphify-out is a file",
       [](const auto& repo) {
         std::filesystem::remove_all(repo / "graphify-out");
         write_file(repo / "graphify-out", "x");
       },
       {},
       "No graph.json found at {repo}/graphify-out/graph.json. Run `graphify {repo}` first, or pass --graph-json to "
       "point at one."},
      {"graph.json is a directory",
       [](const auto& repo) {
         std::filesystem::remove(repo / "graphify-out/graph.json");
         std::filesystem::create_directories(repo / "graphify-out/graph.json");
       },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: Is a directory"},
      {"graph.json is no JSON",
       [](const auto& repo) { write_file(repo / "graphify-out/graph.json", "{\"a\": }"); },
       {},
       "{repo}/graphify-out/graph.json is not valid JSON: line 1, column 7: invalid literal; expected a value"},
      {"graph.json with a byte-order mark",
       [](const auto& repo) { write_file(repo / "graphify-out/graph.json", "\xEF\xBB\xBF{}"); },
       {},
       "{repo}/graphify-out/graph.json is not valid JSON: line 1, column 1: unexpected byte-order mark"},
      {"graph.json not UTF-8",
       [](const auto& repo) { write_file(repo / "graphify-out/graph.json", "[\"\xE9\"]"); },
       {},
       "{repo}/graphify-out/graph.json is not valid JSON: line 1, column 3: invalid string: ill-formed UTF-8 byte"},
      {"readme.md only",
       [](const auto& repo) {
         std::filesystem::remove(repo / "README.md");
         write_file(repo / "readme.md", "x");
         write_file(repo / "README", "x");
       },
       {},
       "No README.md found at {repo}/README.md."},
      {"README.md over its limit",
       [](const auto& repo) { grow_sparse(repo / "README.md", kMostReadmeBytes + 1); },
       {},
       "README.md at {repo}/README.md is too large to submit: 4194305 bytes, more than the limit of 4194304 bytes "
       "(4 MiB)."},
      {"graph.json over its limit",
       [](const auto& repo) { grow_sparse(repo / "graphify-out/graph.json", std::uint64_t{1} << 40); },
       {},
       "graph.json at {repo}/graphify-out/graph.json is too large to submit: 1099511627776 bytes, more than the limit "
       "of 268435456 bytes (256 MiB)."},
      {"unreadable settings",
       [](const auto& repo) { write_file(repo.parent_path() / "home/.kestrovane/ai_config.json", "[]"); },
       {},
       "{home}/.kestrovane/ai_config.json should hold a JSON object, but holds an array"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_ / "proj");
    std::filesystem::remove(home() / ".kestrovane/ai_config.json");
    const auto repo = repo_with_history();
    c.arrange(repo);
    const auto result = submit(repo, "y\n", c.extra);
    std::string expected = c.error;
    for (const auto& [token, value] :
         {std::pair<std::string, std::string>{"{repo}", repo.string()}, {"{home}", home().string()}}) {
      for (auto at = expected.find(token); at != std::string::npos; at = expected.find(token)) {
        expected.replace(at, token.size(), value);
      }
    }
    EXPECT_EQ(result.status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_EQ(result.err, "Error: " + expected + "\n") << c.name;
  }
  EXPECT_TRUE(emulator_.requests().empty());
}

TEST_F(SubmitTest, GraphJsonOptionCountsFromTheCurrentDirectory) {
  const auto repo = repo_with_history();
  write_file(dir_ / "elsewhere/g.json", "{\"from\": \"option\"}");
  const auto result = kestrovane({"submit", repo.string(), "--project-id", "p", "--graph-json", "elsewhere/g.json"},
                                 {.stdin_text = "y\n", .cwd = dir_.path()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(emulator_.submissions()[0].payload["graphify_output"], Json::parse("{\"from\": \"option\"}"));

  const auto missing =
      kestrovane({"submit", repo.string(), "--project-id", "p", "--graph-json", "nope.json"}, {.cwd = dir_.path()});
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, HasSubstr("Error: --graph-json: path 'nope.json' does not exist."));
  const auto directory =
      kestrovane({"submit", repo.string(), "--project-id", "p", "--graph-json", "elsewhere"}, {.cwd = dir_.path()});
  EXPECT_EQ(directory.status, 2);
  EXPECT_THAT(directory.err, HasSubstr("Error: --graph-json: path 'elsewhere' is a directory."));
  const auto no_project = kestrovane({"submit", repo.string()});
  EXPECT_EQ(no_project.status, 2);
  EXPECT_THAT(no_project.err, HasSubstr("Error: Missing option --project-id."));
}

TEST_F(SubmitTest, SubdirectoryAnalysesTheRepositoryButReadsFilesFromTheSubdirectory) {
  const auto repo = repo_with_history();
  write_file(repo / "sub/graphify-out/graph.json", "[\"sub\"]");
  write_file(repo / "sub/README.md", "sub readme");
  ASSERT_EQ(submit(repo / "sub").status, 0);
  const Json payload = emulator_.submissions()[0].payload;
  EXPECT_EQ(payload["graphify_output"], Json::parse("[\"sub\"]"));
  EXPECT_EQ(payload["readme_text"], "sub readme");
  EXPECT_EQ(payload["per_author_stats"].size(), 2u);
}

// The number of checks answered before the platform became unreachable; 3
// means it went away between the last check and the submission.
class SubmitUnreachableTest : public SubmitTest, public ::testing::WithParamInterface<int> {};

TEST_P(SubmitUnreachableTest, EndsTheCommandWhereItHappens) {
  const int answered = GetParam();
  const auto repo = repo_with_history();
  if (answered == 0) {
    stop_platform();
  } else {
    const std::string success = envelope("SUCCESS", "", {{"result", Json::array()}}).dump();
    for (int i = 1; i < answered; ++i) emulator_.script("POST", "/actions/ai_relay", Reply::json(200, success));
    Reply closing = Reply::json(200, success);
    closing.close_port = true;
    emulator_.script("POST", "/actions/ai_relay", closing);
  }
  const auto result = submit(repo);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Could not reach " + api_url() + ".\n");
  // Each answered check printed three lines; the failing one its two disclosure lines.
  const std::size_t expected_lines = answered == 3 ? 12u : static_cast<std::size_t>(3 * answered + 2);
  EXPECT_EQ(lines_of(result.out).size(), expected_lines) << result.out;
  if (answered == 3) {
    EXPECT_THAT(result.out, ::testing::EndsWith("[Y/n]: y\n"));
  }
  EXPECT_TRUE(emulator_.submissions().empty());
  EXPECT_EQ(emulator_.requests_to("POST", "/actions/ai_relay").size(), static_cast<std::size_t>(std::min(answered, 3)));
}

INSTANTIATE_TEST_SUITE_P(AtEachStep, SubmitUnreachableTest, ::testing::Values(0, 1, 2, 3));

TEST_F(SubmitTest, RefusalsAndFailureEnvelopes) {
  const auto repo = repo_with_history();
  emulator_.script("POST", "/actions/ai_relay",
                   Reply::json(429, envelope("FAILURE", "Daily AI cap reached for this account.").dump()));
  emulator_.script("POST", "/actions/ai_relay", Reply::json(200, envelope("FAILURE", "model unavailable").dump()));
  emulator_.script("POST", "/actions/ai_relay", Reply::json(502, "<html>Bad gateway</html>"));
  emulator_.script("POST", "/actions/submit_analysis", Reply::json(200, envelope("FAILURE", "odd").dump()));
  const auto result = submit(repo);
  ASSERT_EQ(result.status, 1) << result.err;
  const auto printed = lines_of(result.out);
  EXPECT_EQ(printed[2], "AI README check skipped: Daily AI cap reached for this account.");
  EXPECT_EQ(printed[5], "AI framework check skipped: model unavailable");
  EXPECT_EQ(printed[8],
            "AI dumped-repo check skipped: HTTP status 502 Bad Gateway from " + api_url() + "/actions/ai_relay");
  EXPECT_EQ(printed.size(), 12u);
  EXPECT_EQ(result.err, "Error: API rejected the submission: odd\n");

  emulator_.script("POST", "/actions/submit_analysis", Reply::json(422, envelope("FAILURE", "bad").dump()));
  const auto rejected = submit(repo);
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, "Error: API rejected the submission: HTTP status 422 Unprocessable Content from " +
                              api_url() + "/actions/submit_analysis\n");
}

TEST_F(SubmitTest, WithoutCredentialsNothingCarriesABearerToken) {
  std::filesystem::remove(credentials_path());
  const auto result = submit(repo_with_history());
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.out, HasSubstr("AI README check skipped: Not signed in."));
  EXPECT_EQ(result.err, "Error: API rejected the submission: HTTP status 401 Unauthorized from " + api_url() +
                            "/actions/submit_analysis\n");
  const auto requests = emulator_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), std::nullopt);
}

// README.md and graph.json of exactly their limits, taking no room: each
// passes the size check and is read whole.
TEST(SubmitCommand, FilesOfExactlyTheirLimitsAreRead) {
  InProcessCli cli;
  cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00");
  const auto graph_path = cli.repo() / "graphify-out/graph.json";
  write_file(graph_path, "{}");
  write_file(cli.repo() / "README.md", "");
  grow_sparse(cli.repo() / "README.md", kMostReadmeBytes);
  // The files are read before the first request, which finds no platform.
  cli.http.refuse();
  auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()});
  EXPECT_EQ(result.err, "Error: Could not reach https://api.test.\n");

  write_file(graph_path, "");
  grow_sparse(graph_path, kMostGraphJsonBytes);
  result = cli.run({"submit", "--project-id", "p7", cli.repo().string()});
  EXPECT_EQ(result.err, "Error: " + graph_path.string() +
                            " is not valid JSON: line 1, column 1: invalid literal; expected a value\n");
}

// The costliest READMEs to send: control characters (escaped as "\u0001"),
// bytes that are no UTF-8 (each a U+FFFD), UTF-16 of control characters.
// None takes more than 6 bytes a byte of the file in a request.
TEST(SubmitCommand, ReadmeTakesAtMostSixBytesAByteInARequest) {
  InProcessCli cli;
  cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
  cli.sign_in("kv_SECRET", "dev-1");
  write_file(cli.repo() / "graphify-out/graph.json", "{}");
  // The size of the first check's request, the one that carries the README.
  const auto relay_size = [&](const std::string& readme) {
    write_file(cli.repo() / "README.md", readme);
    const auto result = cli.run({"submit", "--project-id", "p7", cli.repo().string()}, "n\n");
    EXPECT_EQ(result.status, 0) << result.err;
    const auto relays = cli.platform.requests_to("POST", "/actions/ai_relay");
    return relays[relays.size() - 3].body.size();
  };
  const std::size_t without = relay_size("");
  std::string utf16 = "\xFF\xFE";
  for (int i = 0; i < 1000; ++i) utf16 += std::string("\x01\0", 2);
  const std::pair<std::string, std::size_t> cases[] = {
      {std::string(1000, '\x01'), 6000},
      {std::string(1000, '\xFF'), 3000},
      {utf16, 6000},
  };
  for (const auto& [readme, growth] : cases) {
    EXPECT_EQ(relay_size(readme) - without, growth) << readme.substr(0, 2);
    EXPECT_LE(growth, 6 * readme.size());
  }
}

// A cloned repository must not make submit read, and send, a file from
// elsewhere, nor hang it on a special file: README.md and graph.json at their
// default places are regular files inside the repository; a --graph-json
// file may lie anywhere but is a regular file too. Refusals come before any
// request.
TEST(SubmitCommand, ReadsOnlyRegularFilesAndDefaultOnesInsideTheRepository) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& repo, const std::filesystem::path& outside)> arrange;
    std::vector<std::string> extra;
    std::string error;  // empty: submitted; {repo} and {outside} stand for the two places
  };
  const auto link = [](const std::filesystem::path& target, const std::filesystem::path& at) {
    std::filesystem::remove_all(at);
    std::filesystem::create_symlink(target, at);
  };
  const auto fifo = [](const std::filesystem::path& at) {
    std::filesystem::remove_all(at);
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  };
  const Case cases[] = {
      {"README.md links to a secret",
       [&](const auto& repo, const auto& outside) { link(outside / "id_ed25519", repo / "README.md"); },
       {},
       "Could not read README.md: could not read {repo}/README.md: it leads to {outside}/id_ed25519, outside {repo}"},
      {"graph.json links to the AI settings",
       [&](const auto& repo, const auto& outside) {
         link(outside / "ai_config.json", repo / "graphify-out/graph.json");
       },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: it leads to "
       "{outside}/ai_config.json, outside {repo}"},
      {"graphify-out links elsewhere",
       [&](const auto& repo, const auto& outside) { link(outside, repo / "graphify-out"); },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: it leads to "
       "{outside}/graph.json, outside {repo}"},
      {"README.md is a FIFO",
       [&](const auto& repo, const auto&) { fifo(repo / "README.md"); },
       {},
       "Could not read README.md: could not read {repo}/README.md: not a regular file"},
      {"graph.json links to /dev/zero",
       [&](const auto& repo, const auto&) { link("/dev/zero", repo / "graphify-out/graph.json"); },
       {},
       "Could not read graph.json: could not read {repo}/graphify-out/graph.json: not a regular file"},
      {"README.md is a directory",
       [](const auto& repo, const auto&) {
         std::filesystem::remove(repo / "README.md");
         std::filesystem::create_directory(repo / "README.md");
       },
       {},
       "Could not read README.md: could not read {repo}/README.md: Is a directory"},
      {"--graph-json names a FIFO",
       [&](const auto&, const auto& outside) { fifo(outside / "fifo.json"); },
       {"--graph-json", "{outside}/fifo.json"},
       "Could not read graph.json: could not read {outside}/fifo.json: not a regular file"},
      {"--graph-json names a file elsewhere",
       [](const auto&, const auto&) {},
       {"--graph-json", "{outside}/graph.json"},
       ""},
      {"links that stay inside",
       [&](const auto& repo, const auto&) {
         write_file(repo / "docs/intro.md", "# Proj\n");
         link("docs/intro.md", repo / "README.md");
       },
       {},
       ""},
  };
  for (const auto& c : cases) {
    InProcessCli cli;
    cli.platform.add_account({.access_token = "kv_SECRET", .dev_id = "dev-1"});
    cli.sign_in("kv_SECRET", "dev-1");
    cli.git.log = log_entry("c1", "Octo", "1+octo@users.noreply.github.com", "2024-04-03T10:00:00+02:00");
    const auto repo = resolve_path(cli.repo());
    const auto outside = resolve_path(cli.dir_.path()) / "outside";
    write_file(repo / "graphify-out/graph.json", "{}");
    write_file(repo / "README.md", "# Proj\n");
    write_file(outside / "id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----\n");
    write_file(outside / "ai_config.json", R"({"mode": "byok", "byok_api_key": "sk-SECRET"})");
    write_file(outside / "graph.json", "[\"outside\"]");
    c.arrange(repo, outside);
    const auto fill = [&](std::string text) {
      for (const auto& [token, value] :
           {std::pair<std::string, std::string>{"{repo}", repo.string()}, {"{outside}", outside.string()}}) {
        for (auto at = text.find(token); at != std::string::npos; at = text.find(token))
          text.replace(at, token.size(), value);
      }
      return text;
    };
    std::vector<std::string> args = {"submit", "--project-id", "p7", repo.string()};
    for (const auto& arg : c.extra) args.push_back(fill(arg));
    const auto result = cli.run(args, "y\n");
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
      EXPECT_EQ(cli.platform.submissions().size(), 1u) << c.name;
    } else {
      EXPECT_EQ(result.status, 1) << c.name;
      EXPECT_EQ(result.out, "") << c.name;
      EXPECT_EQ(result.err, "Error: " + fill(c.error) + "\n") << c.name;
      EXPECT_TRUE(cli.platform.requests().empty()) << c.name;
    }
  }
}

// Two runs from the same start (history, files, settings, random seed):
// what --dry-run shows is what the real submission sent.
void prepare_for_dry_run(InProcessCli& cli) {
  cli.platform.add_account({.access_token = SubmitTest::kToken, .dev_id = "dev-1"});
  cli.sign_in(SubmitTest::kToken, "dev-1");
  save_ai_config(cli.paths().ai_config, "byok", SubmitTest::kByokKey);
  std::string log;
  for (int day = 1; day <= 9; ++day) {
    log += log_entry("c" + std::to_string(day), "Octo", "1+octo@users.noreply.github.com",
                     "2024-04-0" + std::to_string(day) + "T10:00:00+02:00", {"5\t1\ta.py", "2\t0\tdoc.md"});
  }
  log += log_entry("d1", "Local \xC2\x9B User", "local@example.com", "2024-05-01T09:00:00-05:00", {"1\t0\tx.sh"});
  cli.git.log = log;
  // Numbers and escapes that a parse and dump would have rewritten, and a
  // C1 control character that must not reach the terminal raw.
  write_file(cli.repo() / "graphify-out/graph.json",
             "{\"nodes\": [1.50, 1E5, 123456789012345678901234567890, \"\\u00e9\", \"\xC2\x85\"], \"links\": {}}\n");
  write_file(cli.repo() / "README.md", "# Proj\n\x1b[31mred\n");
}

TEST(SubmitDryRunTest, ShowsExactlyWhatASubmissionSendsAndSendsNothing) {
  InProcessCli sending;
  prepare_for_dry_run(sending);
  ASSERT_EQ(sending.run({"submit", "--project-id", "p7", sending.repo().string()}, "y\n").status, 0);
  const auto posted = sending.platform.requests_to("POST", "/actions/submit_analysis");
  ASSERT_EQ(posted.size(), 1u);
  const std::string body = posted[0].body;

  InProcessCli dry;
  prepare_for_dry_run(dry);
  // No input: a question asked would abort the command.
  const auto result = dry.run({"submit", "--project-id", "p7", "--dry-run", dry.repo().string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(dry.platform.requests().empty());
  const auto lines = SubmitTest::lines_of(result.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "AI-assisted checks skipped because of --dry-run; nothing is sent to the platform.");
  EXPECT_THAT(lines[1], StartsWith("sending: 2 author(s), "));
  EXPECT_THAT(lines[2], StartsWith("NOT sending: "));
  const std::string shown = result.out.substr(result.out.find("\n{\n") + 1);
  EXPECT_EQ(parse_json_document(shown), parse_json_document(body));
  std::string expected = indent_json_text(body) + "\n";
  // Control characters in names and in the graph show as their JSON escapes.
  expected.replace(expected.find("\xC2\x9B"), 2, "\\u009b");
  expected.replace(expected.find("\xC2\x85"), 2, "\\u0085");
  EXPECT_EQ(shown, expected);
  EXPECT_THAT(result.out, Not(HasSubstr("\xC2\x85")));
  EXPECT_THAT(result.out, Not(HasSubstr("\xC2\x9B")));
  EXPECT_THAT(result.out, Not(HasSubstr("SECRET")));

  // With --output the file holds the body laid out, byte for byte.
  InProcessCli to_file;
  prepare_for_dry_run(to_file);
  const auto file = to_file.dir_ / "submission.json";
  const auto written =
      to_file.run({"submit", "--project-id", "p7", "--dry-run", "--output", file.string(), to_file.repo().string()});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_THAT(written.out, EndsWith("\nWrote the submission to " + file.string() + "; nothing was sent.\n"));
  EXPECT_EQ(read_file_text(file), indent_json_text(body) + "\n");
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".lock")) << "nothing is left beside the file";
  EXPECT_TRUE(to_file.platform.requests().empty());
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~umask_now);
}

TEST(SubmitDryRunTest, LocalFailuresStillStopItAndOutputNeedsDryRun) {
  InProcessCli cli;
  prepare_for_dry_run(cli);
  std::filesystem::remove(cli.repo() / "README.md");
  auto result = cli.run({"submit", "--project-id", "p7", "--dry-run", cli.repo().string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: No README.md found at " + (cli.repo() / "README.md").string() + ".\n");
  for (const auto& [args, error] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"submit", "--project-id", "p7", "--output", "x.json", cli.repo().string()},
            "--output: only with --dry-run."},
           {{"submit", "--project-id", "p7", "--dry-run", "--output=", cli.repo().string()},
            "--output: no file named."},
       }) {
    result = cli.run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, EndsWith("\nError: " + error + "\n"));
  }
  EXPECT_TRUE(cli.platform.requests().empty());
  EXPECT_FALSE(std::filesystem::exists("x.json"));
}

}  // namespace
}  // namespace test
}  // namespace kv
